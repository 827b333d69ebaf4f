// The directory walk: which nodes are visited, which entries are kept, and its errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/counting_source.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::NodeSpec;
using testing::OpenedArchive;

DatFileEntry entry(std::uint32_t id, std::uint32_t offset = 0, std::uint32_t size = 0) {
    DatFileEntry e;
    e.id = id;
    e.offset = offset;
    e.size = size;
    e.timestamp = id * 3;
    e.version = 2;
    return e;
}

NodeSpec leaf(std::vector<DatFileEntry> entries) {
    NodeSpec node;
    node.entries = std::move(entries);
    return node;
}

// `depth` nodes of one entry each, every one the first child of the next; returns the top one
// (0 for none).
std::uint32_t add_chain_of_nodes(ArchiveWriter& writer, std::uint32_t depth) {
    std::uint32_t below = 0;
    for (std::uint32_t level = 0; level < depth; ++level) {
        NodeSpec node = leaf({entry(level + 1)});
        node.branches[0] = below;
        below = writer.add_node(node);
    }
    return below;
}

std::vector<std::uint32_t> sorted_ids(const DatDatabase& db) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, e] : db.file_index()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A search tree (the client's own layout) hands its entries over in id order; the writer's
// other layout, entries first and the rest below, does not and is sorted. Both index the same.
// A hundred thousand entries fill more than the index's first blocks (its storage grows by more
// than a chunk at a time past the first).
TEST(Directory, ATreeBuiltOverManyEntriesIndexesEveryOne) {
    constexpr std::uint32_t count = 100000;
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= count; ++id) entries.push_back(entry(id * 7, id, id));
    for (const bool search_tree : {true, false}) {
        SCOPED_TRACE(search_tree ? "search tree" : "entries before children");
        ArchiveWriter writer(1024);
        search_tree ? writer.add_search_tree(entries) : writer.add_directory(entries);
        OpenedArchive archive(writer.bytes());
        ASSERT_TRUE(archive.result) << archive.result.error().debug();
        ASSERT_EQ(archive.result->file_index().size(), count);
        std::size_t k = 0;
        for (const auto& [id, e] : archive.result->file_index()) ASSERT_EQ(e, entries[k++]);
    }
}

// Sealing gives back the storage that only duplicates filled, to be taken by the next archive
// opened: what is kept must not be in it.
TEST(Directory, AnIndexHalvedByDuplicatesKeepsTheLaterOfEach) {
    constexpr std::uint32_t half = 60000;
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= half; ++id) entries.push_back(entry(id * 7, 1, id));
    for (std::uint32_t id = 1; id <= half; ++id) entries.push_back(entry(id * 7, 2, id));
    ArchiveWriter writer(1024);
    writer.add_directory(entries);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();

    std::vector<DatFileEntry> others;
    for (std::uint32_t id = 1; id <= 2 * half; ++id) others.push_back(entry(id * 5, 3, id));
    ArchiveWriter other_writer(1024);
    other_writer.add_search_tree(others);
    OpenedArchive other(other_writer.bytes());
    ASSERT_TRUE(other.result) << other.result.error().debug();

    const auto& index = archive.result->file_index();
    ASSERT_EQ(index.size(), half);
    std::size_t k = half;
    for (const auto& [id, e] : index) ASSERT_EQ(e, entries[k++]);
    EXPECT_EQ(index.get(half * 7)->offset, 2u);
    EXPECT_EQ(index.get(half * 7 + 7), nullptr);
}

// The shape is what the walk met: nodes read and the deepest level (the root's being 1).
TEST(Directory, TheWalkCountsTheNodesAndLevelsItRead) {
    struct Case {
        const char* why;
        std::uint32_t depth;  // of a chain of one-entry nodes; 0: no root
    };
    for (const Case& c : {Case{"no root", 0}, Case{"a lone root", 1}, Case{"three levels", 3}, Case{"a deep chain", 500}}) {
        SCOPED_TRACE(c.why);
        ArchiveWriter writer(1720);
        writer.header().root_offset = add_chain_of_nodes(writer, c.depth);
        OpenedArchive archive(writer.bytes());
        ASSERT_TRUE(archive.result) << archive.result.error().debug();
        EXPECT_EQ(archive.result->directory_shape(), (DirectoryShape{c.depth, c.depth}));
    }
    // A wide tree: the root and its 62 children, a gap among them skipped and not counted.
    ArchiveWriter writer;
    NodeSpec root;
    root.entries.assign(61, entry(1));
    for (std::uint32_t slot = 0; slot < 62; ++slot) root.branches[slot] = writer.add_node(leaf({entry(100 + slot)}));
    root.branches[7] = 0;
    writer.header().root_offset = writer.add_node(root);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(archive.result->directory_shape(), (DirectoryShape{62, 2}));
}

// How many reads an open takes, and how many bytes they ask for.
std::pair<std::uint64_t, std::uint64_t> reads_to_open(const std::vector<std::uint8_t>& image, std::size_t entries) {
    auto counters = std::make_shared<testing::CountingSource::Counters>();
    auto db = DatDatabase::open_source(std::make_unique<testing::CountingSource>(image, counters));
    EXPECT_TRUE(db) << db.error().debug();
    if (db) {
        EXPECT_EQ(db->file_index().size(), entries);
    }
    return {counters->reads.load(), counters->bytes.load()};
}

// Nodes that lie together (here children before their parent) are read a stretch at a time;
// nodes far apart, one read each with nothing read around them.
TEST(Directory, NodesThatLieTogetherAreReadAStretchAtATimeAndScatteredOnesNodeByNode) {
    {
        ArchiveWriter writer(1024);
        std::vector<DatFileEntry> entries;
        for (std::uint32_t id = 1; id <= 20000; ++id) entries.push_back(entry(id, id, id));
        writer.add_search_tree(entries);
        const std::vector<std::uint8_t> image = writer.bytes();
        const std::uint64_t nodes = OpenedArchive(image).result->directory_shape().nodes;
        const auto [reads, bytes] = reads_to_open(image, entries.size());
        EXPECT_LT(reads, nodes / 4) << "for " << nodes << " nodes";
        EXPECT_LE(bytes, 2 * image.size()) << reads << " reads";
    }
    {
        // A root and 40 leaves, each leaf 64 KiB past the one before.
        ArchiveWriter writer(1024);
        NodeSpec root;
        root.entries.assign(39, entry(1));
        const std::vector<std::uint8_t> filler(std::size_t{64} << 10, 0xAB);
        for (std::uint32_t slot = 0; slot < 40; ++slot) {
            root.branches[slot] = writer.add_node(leaf({entry(100 + slot)}));
            writer.add_chain(filler);
        }
        writer.header().root_offset = writer.add_node(root);
        const auto [reads, bytes] = reads_to_open(writer.bytes(), 41);
        EXPECT_LE(reads, 2u + 41u);                            // the header, then a read a node
        EXPECT_LE(bytes, 1024u + 41u * 2u * 1024u) << reads;  // each node's two blocks at most
    }
}

TEST(Directory, OnlyTheFirstEntryCountPlusOneBranchesOfANonLeafAreFollowed) {
    ArchiveWriter writer;
    NodeSpec root;
    root.entries = {entry(1), entry(2)};
    for (std::uint32_t slot = 0; slot < 62; ++slot) root.branches[slot] = writer.add_node(leaf({entry(100 + slot)}));
    root.branches[1] = 0;  // a gap between followed slots is skipped
    writer.header().root_offset = writer.add_node(root);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(sorted_ids(*archive.result), (std::vector<std::uint32_t>{1, 2, 100, 102}));
}

TEST(Directory, ALeafIgnoresItsOtherBranchSlots) {
    ArchiveWriter writer;
    NodeSpec root = leaf({entry(1), entry(2), entry(3)});
    root.branches[1] = writer.add_node(leaf({entry(50)}));
    root.branches[2] = 0xFFFFFF00;  // would fail if it were read
    writer.header().root_offset = writer.add_node(root);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(sorted_ids(*archive.result), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(Directory, AnEmptyLeafAndNoRootGiveAnEmptyIndex) {
    ArchiveWriter writer;
    writer.header().root_offset = writer.add_node(NodeSpec{});
    OpenedArchive empty_leaf(writer.bytes());
    ASSERT_TRUE(empty_leaf.result);
    EXPECT_TRUE(empty_leaf.result->file_index().empty());

    writer.header().root_offset = 0;
    OpenedArchive no_root(writer.bytes());
    ASSERT_TRUE(no_root.result);
    EXPECT_TRUE(no_root.result->file_index().empty());
}

TEST(Directory, SixtyOneEntriesFitAndSixtyTwoFailAtTheNextEntry) {
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= 61; ++id) entries.push_back(entry(id));
    ArchiveWriter writer;
    writer.header().root_offset = writer.add_node(leaf(entries));
    OpenedArchive full(writer.bytes());
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->file_index().size(), 61u);

    for (std::uint32_t count : {62u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        NodeSpec overfull = leaf(entries);
        overfull.entry_count = count;
        writer.header().root_offset = writer.add_node(overfull);
        OpenedArchive archive(writer.bytes());
        ASSERT_FALSE(archive.result);
        EXPECT_EQ(testing::context_rendering(archive.result.error(), "bit_flags", "DatFileEntry"),
                  "BinRead(failed to fill whole buffer\n 0: While parsing field 'bit_flags' in DatFileEntry\n"
                  "     at crates/ondrelmoor-dat/src/lib.cpp:<line>)");
    }
}

TEST(Directory, DuplicateIdsKeepTheEntryMetLastInPreOrder) {
    ArchiveWriter writer;
    NodeSpec child = leaf({entry(7, 700), entry(8, 800)});
    NodeSpec root = leaf({entry(7, 1), entry(9, 1), entry(9, 2)});
    root.branches[0] = writer.add_node(child);
    writer.header().root_offset = writer.add_node(root);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);
    EXPECT_EQ(archive.result->file_index().get(7)->offset, 700u) << "the child's entry comes after its parent's";
    EXPECT_EQ(archive.result->file_index().get(9)->offset, 2u) << "within a node the later entry wins";
}

TEST(Directory, BrokenSubtreesFailTheWholeOpening) {
    struct Case {
        const char* name;
        std::function<void(ArchiveWriter&, NodeSpec&, std::uint32_t& expected_offset)> damage;
        std::string (*expected)(std::uint32_t offset);
    };
    const std::vector<Case> cases = {
        {"child past the end of the file",
         [](ArchiveWriter&, NodeSpec& root, std::uint32_t&) { root.branches[1] = 0x7FFFFFF0; },
         [](std::uint32_t) {
             return std::string(R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
         }},
        {"child pointing back at the root",
         [](ArchiveWriter& w, NodeSpec& root, std::uint32_t& offset) {
             offset = w.end();  // the root is the next node written
             root.branches[1] = offset;
         },
         [](std::uint32_t offset) {
             return "Corruption(\"directory node at offset " + std::to_string(offset) + " is reached a second time\")";
         }},
        {"two parents sharing a node",
         [](ArchiveWriter&, NodeSpec& root, std::uint32_t& offset) {
             offset = root.branches[0];
             root.branches[1] = root.branches[0];
         },
         [](std::uint32_t offset) {
             return "Corruption(\"directory node at offset " + std::to_string(offset) + " is reached a second time\")";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveWriter writer;
        NodeSpec root = leaf({entry(1), entry(2)});
        root.branches[0] = writer.add_node(leaf({entry(3)}));
        std::uint32_t offset = 0;
        c.damage(writer, root, offset);
        writer.header().root_offset = writer.add_node(root);
        OpenedArchive archive(writer.bytes());
        ASSERT_FALSE(archive.result);
        EXPECT_EQ(archive.result.error().debug(), c.expected(offset));
    }
}

TEST(Directory, ADeepChainOfNodesNeedsNoDeepCallStack) {
    ArchiveWriter writer(1720);
    constexpr std::uint32_t depth = 20000;
    writer.header().root_offset = add_chain_of_nodes(writer, depth);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(archive.result->file_index().size(), depth);
}

}  // namespace
}  // namespace ondrelmoor_dat
