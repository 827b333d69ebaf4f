// Crafted archives whose links share, loop or overlap: opening and fetching stay linear in the
// file, asserted by counting the reads made through the byte source.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "support/archive_writer.hpp"
#include "support/counting_source.hpp"
#include "support/reference_block_reader.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::CountingSource;
using testing::NodeSpec;

std::string reused(std::uint32_t offset) {
    return "Corruption(\"the directory block at offset " + std::to_string(offset) +
           " uses bytes that another directory block uses\")";
}

std::vector<std::uint8_t> u32_bytes(std::uint32_t value) {
    std::vector<std::uint8_t> out;
    testing::append_u32(out, value);
    return out;
}

NodeSpec full_leaf(std::uint32_t first_id) {
    NodeSpec node;
    for (std::uint32_t k = 0; k < 61; ++k) {
        DatFileEntry e;
        e.id = first_id + k;
        node.entries.push_back(e);
    }
    return node;
}

struct Shape {
    const char* name;
    std::uint32_t block_size;
    // Writes the archive and returns the rendering `open` must give ("" for success).
    std::function<std::string(ArchiveWriter&)> build;
};

// Many nodes whose chains differ in their first block only and then run into one shared tail
// holding 61 entries: each node costs a block of file and would add 61 entries.
std::string shared_tail(ArchiveWriter& w) {
    const auto node = testing::encode_node(full_leaf(1));
    const std::uint32_t tail = w.add_chain(std::span(node).subspan(4));  // everything after branch slot 0
    std::uint32_t next = 0;
    for (int k = 0; k < 400; ++k) next = w.add_block(tail, u32_bytes(next));  // its own slot 0 links the list
    w.header().root_offset = next;
    return reused(tail);
}

// Node chains that run into one block linking to itself: the node would be filled by reading
// that block over and over, one read per payload.
std::string self_linked_tail(ArchiveWriter& w) {
    const std::uint32_t tail = w.end();
    w.add_block(tail, std::vector<std::uint8_t>(w.header().block_size - 4, 0));
    const std::size_t payload_size = w.header().block_size - 4;
    // Payloads too small for a branch slot get one node; larger ones a list of fifty.
    const int nodes = payload_size >= 4 ? 50 : 1;
    std::uint32_t next = 0;
    for (int k = 0; k < nodes; ++k) {
        std::vector<std::uint8_t> payload(payload_size, 0);
        if (payload_size >= 4) std::copy_n(u32_bytes(next).begin(), 4, payload.begin());
        next = w.add_block(tail, payload);
    }
    w.header().root_offset = next;
    w.patch_u32(w.end() + 2048, 0);  // room enough that a node could be read at all
    return reused(tail);
}

// A node whose chain ends at once and reads on contiguously, with a child eight bytes in: the
// child's bytes lie inside its parent's.
std::string overlapping_nodes(ArchiveWriter& w) {
    const std::uint32_t root = w.end();
    NodeSpec node;
    node.branches[0] = root + 8;  // slot 1 is 0 and becomes the child's zero link word
    w.add_block(0, testing::encode_node(node));
    w.header().root_offset = root;
    return reused(root + 8);
}

std::string honest_tree(ArchiveWriter& w) {
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= 200; ++id) entries.push_back(w.add_record(id, u32_bytes(id)));
    w.add_directory(entries);
    return "";
}

std::string fragmented_nodes(ArchiveWriter& w) {
    NodeSpec root = full_leaf(100);
    root.branches[0] = w.add_fragmented_chain(testing::encode_node(full_leaf(1)));
    root.branches[1] = w.add_fragmented_chain(testing::encode_node(full_leaf(200)));
    w.header().root_offset = w.add_fragmented_chain(testing::encode_node(root));
    return "";
}

TEST(HostileArchive, OpeningCostsAtMostOneReadPerBlockOfTheFileWhateverTheLinks) {
    const Shape shapes[] = {
        {"shared tail, 8-byte blocks", 8, shared_tail},
        {"self-linked tail", 64, self_linked_tail},
        {"self-linked tail, 5-byte blocks", 5, self_linked_tail},
        {"child inside its parent's bytes", 2048, overlapping_nodes},
        {"honest tree, 5-byte blocks", 5, honest_tree},
        {"honest tree, fragmented nodes", 64, fragmented_nodes},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ArchiveWriter writer(shape.block_size);
        const std::string expected = shape.build(writer);
        const std::vector<std::uint8_t> image = writer.bytes();
        auto counters = std::make_shared<CountingSource::Counters>();
        auto opened = DatDatabase::open_source(std::make_unique<CountingSource>(image, counters));

        EXPECT_EQ(opened ? "" : opened.error().debug(), expected);
        const std::uint64_t blocks_in_file = image.size() / shape.block_size + 1;
        EXPECT_LE(counters->reads, blocks_in_file + 1) << "the header, then at most one read per block";
        EXPECT_LE(counters->bytes, 4 * image.size()) << "no byte read more than a few times";
    }
}

TEST(HostileArchive, FetchingCostsAtMostOneReadPerBlockOfTheRecord) {
    // Small blocks, and blocks larger than any buffer a read goes through.
    for (const std::uint32_t block_size : {16u, 320u << 10}) {
        SCOPED_TRACE("block size " + std::to_string(block_size));
        ArchiveWriter writer(block_size);
        const std::uint64_t payload = block_size - 4;
        const std::uint64_t blocks = 10;
        const std::vector<std::uint8_t> data(static_cast<std::size_t>(blocks * payload - payload / 2), 0x5A);
        const std::uint32_t loop = writer.end();
        writer.add_block(loop, std::vector<std::uint8_t>(payload, 7));
        struct Chain {
            const char* name;
            std::uint32_t offset;
        } chains[] = {
            {"contiguous", writer.add_chain(data)},
            {"fragmented", writer.add_fragmented_chain(data)},
            {"self-linked", loop},
            {"zero link first, the rest contiguous", writer.add_block(0, data)},
        };
        writer.add_directory({});
        const std::vector<std::uint8_t> image = writer.bytes();
        auto counters = std::make_shared<CountingSource::Counters>();
        auto db = DatDatabase::open_source(std::make_unique<CountingSource>(image, counters));
        ASSERT_TRUE(db) << db.error().debug();

        const auto size = static_cast<std::uint32_t>(data.size());
        for (const Chain& chain : chains) {
            SCOPED_TRACE(chain.name);
            counters->reads = 0;
            counters->bytes = 0;
            auto got = db->read_file_data(chain.offset, size);
            auto expected = testing::reference_read_file_data(image, block_size, chain.offset, size);
            ASSERT_TRUE(got && expected);
            EXPECT_EQ(*got, *expected);
            EXPECT_LE(counters->reads, blocks) << "the record spans 10 payloads";
            EXPECT_LE(counters->bytes, 2u * blocks * block_size) << "a read speculates at most as far as it confirms";
        }
    }
}

// Stands for any allocation that fails inside an operation.
class ThrowingSource final : public ByteSource {
public:
    explicit ThrowingSource(std::vector<std::uint8_t> image, bool throw_now) : image_(std::move(image)), throw_(std::make_shared<bool>(throw_now)) {}
    [[nodiscard]] std::uint64_t length() const override { return image_.size(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        if (*throw_) throw std::bad_alloc();
        return testing::CountingSource(image_, std::make_shared<testing::CountingSource::Counters>()).read_at(offset, parts);
    }
    std::shared_ptr<bool> flag() const { return throw_; }

private:
    std::vector<std::uint8_t> image_;
    std::shared_ptr<bool> throw_;
};

TEST(HostileArchive, AFailedAllocationIsAnErrorValue) {
    constexpr const char* oom = R"(Io(Error { kind: OutOfMemory, message: "out of memory" }))";
    ArchiveWriter writer;
    const DatFileEntry record = writer.add_record(7, u32_bytes(7));
    writer.add_directory(std::vector{record});

    auto refused = DatDatabase::open_source(std::make_unique<ThrowingSource>(writer.bytes(), true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), oom);

    auto source = std::make_unique<ThrowingSource>(writer.bytes(), false);
    const std::shared_ptr<bool> flag = source->flag();
    auto db = DatDatabase::open_source(std::move(source));
    ASSERT_TRUE(db) << db.error().debug();
    *flag = true;
    auto fetched = db->get_file(7);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().debug(), oom);
}

}  // namespace
}  // namespace ondrelmoor_dat
