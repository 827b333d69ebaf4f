// Structure-aware mutations for the archive harness, linked into the libFuzzer build of
// fuzz_archive only (replays run kept inputs and need none of it).
//
// Byte-level mutation almost never builds consistent structure: thousands of directory nodes that
// share one tail block, a chain that loops on a single block, a block size of a few bytes that
// makes every node cost hundreds of reads. So this mutator reads its input as an archive (whatever
// it holds), walks the directory the way the reader does, and rewrites the input where the reader
// looks: links, branch slots, entry counts and entries, the header's root and block size. It also
// appends blocks, nodes, copies of a node that keep sharing its chain, and runs of small nodes
// that share one tail, growing the input towards the size limit, since the costly shapes only
// show at that scale. Now and then it leaves the input to libFuzzer's byte-level mutations.
// Every choice comes from a generator seeded with libFuzzer's seed, so a run repeats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

constexpr std::size_t header_offset = 320;
constexpr std::size_t header_size = 80;
constexpr std::size_t header_end = header_offset + header_size;
constexpr std::size_t block_size_field = header_offset + 4;
constexpr std::size_t file_size_field = header_offset + 8;
constexpr std::size_t root_field = header_offset + 32;

constexpr std::uint32_t link_size = 4;
constexpr std::uint32_t node_size = 1716;
constexpr std::uint32_t branch_slots = 62;
constexpr std::uint32_t count_at = branch_slots * 4;
constexpr std::uint32_t entries_at = count_at + 4;
constexpr std::uint32_t entry_size = 24;
constexpr std::uint32_t max_entries = (node_size - entries_at) / entry_size;  // 61

constexpr std::size_t unreachable = SIZE_MAX;

// Bounds that keep one mutation cheap next to running the input, even on a 1 MiB input whose
// blocks hold one byte each.
constexpr std::size_t max_scanned_nodes = 32;
constexpr std::size_t max_scanned_records = 64;
constexpr std::size_t max_known_blocks = 512;
constexpr std::size_t max_record_hops = 8;
constexpr std::size_t max_gather_hops = 2 * node_size;

class Rng {  // splitmix64
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(next()); }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    std::size_t in(std::size_t lo, std::size_t hi) { return hi <= lo ? lo : lo + below(hi - lo + 1); }
    bool one_in(std::size_t n) { return below(n) == 0; }
    template <typename T>
    T pick(std::initializer_list<T> values) {
        return *(values.begin() + below(values.size()));
    }
    template <typename T>
    const T& pick(const std::vector<T>& values) {
        return values[below(values.size())];
    }

private:
    std::uint64_t state_;
};

std::uint32_t offset32(std::size_t at) { return static_cast<std::uint32_t>(at); }

// The input buffer, which libFuzzer lets grow up to `capacity` bytes.
class Archive {
public:
    Archive(std::uint8_t* data, std::size_t size, std::size_t capacity)
        : data_(data), size_(std::min(size, capacity)), capacity_(capacity) {}

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t room() const { return capacity_ - size_; }
    [[nodiscard]] std::uint8_t* data() { return data_; }
    [[nodiscard]] const std::uint8_t* data() const { return data_; }

    [[nodiscard]] std::uint32_t u32(std::size_t at) const {
        if (at > size_ || size_ - at < 4) return 0;
        return static_cast<std::uint32_t>(data_[at]) | static_cast<std::uint32_t>(data_[at + 1]) << 8 |
               static_cast<std::uint32_t>(data_[at + 2]) << 16 | static_cast<std::uint32_t>(data_[at + 3]) << 24;
    }
    void put_u32(std::size_t at, std::uint32_t value) {
        if (at > size_ || size_ - at < 4) return;
        for (std::size_t k = 0; k < 4; ++k) data_[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }

    // Appends `count` zero bytes; answers where they start, or `unreachable` when they do not fit.
    std::size_t grow(std::size_t count) {
        if (count > room()) return unreachable;
        std::memset(data_ + size_, 0, count);
        const std::size_t at = size_;
        size_ += count;
        return at;
    }
    void resize(std::size_t size) {
        size = std::min(size, capacity_);
        if (size > size_) std::memset(data_ + size_, 0, size - size_);
        size_ = size;
    }

    [[nodiscard]] bool has_header() const { return size_ >= header_end; }
    [[nodiscard]] std::uint32_t block_size() const { return u32(block_size_field); }

    // The file position of each of the first `length` bytes of the record at `offset`, gathered
    // the way the reader does (`unreachable` past a broken chain); the blocks met are added to
    // `blocks` when given.
    std::vector<std::size_t> gather(std::uint32_t offset, std::size_t length,
                                    std::vector<std::uint32_t>* blocks = nullptr) const {
        std::vector<std::size_t> where(length, unreachable);
        const std::uint32_t block = block_size();
        const std::size_t payload = block > link_size ? block - link_size : 0;
        std::size_t current = offset;
        std::size_t filled = 0;
        for (std::size_t hop = 0; filled < length && hop < max_gather_hops; ++hop) {
            if (current > size_ || size_ - current < link_size) break;
            if (blocks != nullptr && blocks->size() < max_known_blocks) blocks->push_back(offset32(current));
            const std::uint32_t next = u32(current);
            if (next != 0 && payload == 0) break;
            const std::size_t chunk = next == 0 ? length - filled : std::min(payload, length - filled);
            for (std::size_t j = 0; j < chunk && current + link_size + j < size_; ++j) {
                where[filled + j] = current + link_size + j;
            }
            if (next == 0) break;
            filled += chunk;
            current = next;
        }
        return where;
    }
    [[nodiscard]] std::uint32_t record_u32(const std::vector<std::size_t>& where, std::size_t at) const {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4 && at + k < where.size(); ++k) {
            if (where[at + k] != unreachable) value |= static_cast<std::uint32_t>(data_[where[at + k]]) << (8 * k);
        }
        return value;
    }
    void put_record_u32(const std::vector<std::size_t>& where, std::size_t at, std::uint32_t value) {
        for (std::size_t k = 0; k < 4 && at + k < where.size(); ++k) {
            if (where[at + k] < size_) data_[where[at + k]] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }

private:
    std::uint8_t* data_;
    std::size_t size_;
    std::size_t capacity_;
};

struct Node {
    std::uint32_t offset = 0;
    std::vector<std::size_t> where;
};

struct Record {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t id = 0;
};

// What a walk of the directory from the root met: nodes, the blocks of their chains and of a few
// records' chains, and the records the entries name.
struct Scan {
    std::vector<Node> nodes;
    std::vector<std::uint32_t> blocks;
    std::vector<Record> records;
};

Scan scan(const Archive& a) {
    Scan s;
    if (!a.has_header()) return s;
    std::vector<std::uint32_t> to_visit{a.u32(root_field)};
    while (!to_visit.empty() && s.nodes.size() < max_scanned_nodes) {
        const std::uint32_t offset = to_visit.back();
        to_visit.pop_back();
        if (offset == 0 || offset >= a.size()) continue;
        if (std::any_of(s.nodes.begin(), s.nodes.end(), [&](const Node& n) { return n.offset == offset; })) continue;
        Node node{offset, a.gather(offset, node_size, &s.blocks)};
        const std::uint32_t count = a.record_u32(node.where, count_at);
        for (std::uint32_t k = 0; k < std::min(count, max_entries) && s.records.size() < max_scanned_records; ++k) {
            const std::size_t at = entries_at + std::size_t{k} * entry_size;
            s.records.push_back({a.record_u32(node.where, at + 8), a.record_u32(node.where, at + 12),
                                 a.record_u32(node.where, at + 4)});
        }
        if (a.record_u32(node.where, 0) != 0) {
            for (std::size_t j = std::min<std::size_t>(std::size_t{count} + 1, branch_slots); j-- > 0;) {
                to_visit.push_back(a.record_u32(node.where, 4 * j));
            }
        }
        s.nodes.push_back(std::move(node));
    }
    for (const Record& r : s.records) {
        std::uint32_t current = r.offset;
        for (std::size_t hop = 0; hop < max_record_hops && current != 0 && current < a.size(); ++hop) {
            if (s.blocks.size() >= max_known_blocks) break;
            s.blocks.push_back(current);
            current = a.u32(current);
        }
    }
    std::sort(s.blocks.begin(), s.blocks.end());
    s.blocks.erase(std::unique(s.blocks.begin(), s.blocks.end()), s.blocks.end());
    return s;
}

// An offset the reader could be sent to: a node, a block or a record met in the walk, anywhere
// in the file, or nothing.
std::uint32_t some_offset(const Archive& a, const Scan& s, Rng& rng) {
    switch (rng.below(6)) {
        case 0:
            if (!s.nodes.empty()) return rng.pick(s.nodes).offset;
            [[fallthrough]];
        case 1:
        case 2:
            if (!s.blocks.empty()) return rng.pick(s.blocks);
            [[fallthrough]];
        case 3:
            if (!s.records.empty()) return rng.pick(s.records).offset;
            [[fallthrough]];
        case 4:
            return offset32(rng.below(a.size()));
        default:
            return 0;
    }
}

std::uint32_t payload_of(const Archive& a) {
    const std::uint32_t block = a.block_size();
    return block > link_size ? block - link_size : 1;
}

std::uint32_t plausible_size(const Archive& a, Rng& rng) {
    const std::size_t payload = payload_of(a);
    switch (rng.below(7)) {
        case 0: return offset32(rng.below(payload + 1));
        case 1: return offset32(rng.in(1, 4 * payload));
        case 2: return offset32(rng.below(64 * payload + 1));
        case 3: return offset32(rng.below(a.size() + 1));
        case 4: return node_size;
        case 5: return rng.u32();
        default: return offset32(a.size() + rng.below(16));
    }
}

std::uint32_t some_block_size(Rng& rng) {
    switch (rng.below(4)) {
        case 0: return rng.pick<std::uint32_t>({5, 6, 8, 12, 16});
        case 1: return rng.pick<std::uint32_t>({0, 1, 3, 4, 32, 64, 128, 256, 512, 1024, 4096, 1720, 0x10000});
        case 2: return offset32(rng.in(5, 64));
        default: return rng.one_in(4) ? rng.u32() : offset32(rng.in(5, 2048));
    }
}

// Gives a short or headerless input a header, so that the structural rewrites have a start.
bool ensure_header(Archive& a, Rng& rng) {
    if (a.has_header()) return true;
    if (a.room() < header_end - a.size()) return false;
    a.resize(header_end);
    a.put_u32(header_offset, 0x5442);
    a.put_u32(block_size_field, some_block_size(rng));
    a.put_u32(file_size_field, offset32(a.size()));
    a.put_u32(root_field, 0);
    return true;
}

// Sends the reader to a new node: from the root, or from a branch slot of a node met in the walk.
void hook(Archive& a, const Scan& s, Rng& rng, std::uint32_t node) {
    if (s.nodes.empty() || rng.one_in(2)) {
        a.put_u32(root_field, node);
        return;
    }
    const Node& parent = rng.pick(s.nodes);
    const std::size_t slot = rng.one_in(2) ? 0 : rng.below(branch_slots);
    a.put_record_u32(parent.where, 4 * slot, node);
}

void write_entry(Archive& a, const Scan& s, Rng& rng, std::vector<std::uint8_t>& image, std::size_t k) {
    const std::size_t at = entries_at + k * entry_size;
    auto put = [&](std::size_t field, std::uint32_t value) {
        for (std::size_t b = 0; b < 4; ++b) image[at + field + b] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    put(0, rng.one_in(8) ? rng.u32() : offset32(rng.below(2)));
    std::uint32_t id = 0;
    if (!s.records.empty() && rng.one_in(3)) {
        id = rng.pick(s.records).id;
    } else {
        id = rng.one_in(2) ? rng.u32() : rng.pick<std::uint32_t>({0x20000001, 0x200000A8, 0x0A000262, 0, 0xFFFFFFFF});
        if (rng.one_in(2)) id += offset32(k);
    }
    put(4, id);
    put(8, some_offset(a, s, rng));
    put(12, plausible_size(a, rng));
    put(16, rng.one_in(2) ? 0 : rng.u32());
    put(20, rng.one_in(2) ? 0 : rng.u32());
}

// A node's whole record: copied from a node met in the walk or blank, with chosen branch slots
// cleared, an entry count, and entries naming blocks of the input.
std::vector<std::uint8_t> node_image(Archive& a, const Scan& s, Rng& rng) {
    std::vector<std::uint8_t> image(node_size, 0);
    if (!s.nodes.empty() && rng.one_in(3)) {
        const Node& from = rng.pick(s.nodes);
        for (std::size_t k = 0; k < node_size; ++k) {
            if (from.where[k] != unreachable) image[k] = a.data()[from.where[k]];
        }
        if (rng.below(4) != 0) std::fill(image.begin(), image.begin() + count_at, std::uint8_t{0});
    }
    std::uint32_t count = 0;
    switch (rng.below(5)) {
        case 0:
        case 1: count = max_entries; break;
        case 2: count = offset32(rng.in(0, max_entries)); break;
        case 3: count = rng.pick<std::uint32_t>({0, 1, 62, 63}); break;
        default: count = offset32(rng.in(max_entries / 2, max_entries)); break;
    }
    for (std::size_t b = 0; b < 4; ++b) image[count_at + b] = static_cast<std::uint8_t>(count >> (8 * b));
    const bool keep_copied = rng.one_in(2);
    for (std::size_t k = 0; k < std::min(count, max_entries); ++k) {
        if (!keep_copied || rng.one_in(8)) write_entry(a, s, rng, image, k);
    }
    return image;
}

// --- The rewrites. Each answers whether it applied. ---

bool relink(Archive& a, const Scan& s, Rng& rng) {
    if (s.blocks.empty()) return false;
    const std::uint32_t block = rng.pick(s.blocks);
    std::uint32_t target = 0;
    switch (rng.below(5)) {
        case 0: target = block; break;  // a loop of one block
        case 1: target = 0; break;      // the rest is read contiguously from here
        case 2: target = block + a.block_size(); break;
        default: target = some_offset(a, s, rng); break;
    }
    a.put_u32(block, target);
    return true;
}

bool set_branch(Archive& a, const Scan& s, Rng& rng) {
    if (s.nodes.empty()) return false;
    const Node& node = rng.pick(s.nodes);
    const std::uint32_t count = a.record_u32(node.where, count_at);
    std::size_t slot = 0;
    if (!rng.one_in(2)) {
        const std::size_t followed = std::min<std::size_t>(std::size_t{count} + 1, branch_slots);
        slot = rng.below(rng.one_in(2) ? followed : branch_slots);
    }
    std::uint32_t target = 0;
    switch (rng.below(4)) {
        case 0: target = node.offset; break;
        case 1: target = rng.pick(s.nodes).offset; break;
        default: target = some_offset(a, s, rng); break;
    }
    a.put_record_u32(node.where, 4 * slot, target);
    return true;
}

bool set_entry_count(Archive& a, const Scan& s, Rng& rng) {
    if (s.nodes.empty()) return false;
    const Node& node = rng.pick(s.nodes);
    std::uint32_t count = 0;
    switch (rng.below(4)) {
        case 0: count = offset32(rng.in(0, max_entries)); break;
        case 1: count = max_entries; break;
        case 2: count = rng.pick<std::uint32_t>({0, 62, 63, 64}); break;
        default: count = rng.one_in(2) ? rng.u32() : offset32(rng.below(256)); break;
    }
    a.put_record_u32(node.where, count_at, count);
    return true;
}

bool set_entry(Archive& a, const Scan& s, Rng& rng) {
    if (s.nodes.empty()) return false;
    const Node& node = rng.pick(s.nodes);
    const std::uint32_t count = std::min(a.record_u32(node.where, count_at), max_entries);
    if (count == 0) return false;
    const std::size_t at = entries_at + rng.below(count) * entry_size;
    switch (rng.below(5)) {
        case 0:
            a.put_record_u32(node.where, at + 8, some_offset(a, s, rng));
            a.put_record_u32(node.where, at + 12, plausible_size(a, rng));
            break;
        case 1: a.put_record_u32(node.where, at + 8, some_offset(a, s, rng)); break;
        case 2: a.put_record_u32(node.where, at + 12, plausible_size(a, rng)); break;
        case 3: a.put_record_u32(node.where, at, a.record_u32(node.where, at) ^ (rng.one_in(4) ? rng.u32() : 1U)); break;
        default:
            a.put_record_u32(node.where, at + 4,
                             !s.records.empty() && rng.one_in(2) ? rng.pick(s.records).id : rng.u32());
            break;
    }
    return true;
}

bool set_root(Archive& a, const Scan& s, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    a.put_u32(root_field, rng.one_in(8) ? offset32(a.size() - rng.below(8)) : some_offset(a, s, rng));
    return true;
}

bool set_block_size(Archive& a, const Scan&, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    a.put_u32(block_size_field, some_block_size(rng));
    return true;
}

bool set_header_field(Archive& a, const Scan&, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    const std::size_t field = header_offset + 4 * rng.below(header_size / 4);
    a.put_u32(field, rng.pick<std::uint32_t>({0, 1, offset32(a.size()), rng.u32(), 0xFFFFFFFF}));
    return true;
}

// One new block at the end, which a link, a branch slot, the root or an entry then points at.
bool append_block(Archive& a, const Scan& s, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    const std::uint32_t block = a.block_size();
    if (block < link_size || block > 0x10000) return false;
    const std::size_t at = a.grow(block);
    if (at == unreachable) return false;
    const std::uint32_t self = offset32(at);
    a.put_u32(at, rng.pick<std::uint32_t>({0, self, self + block, some_offset(a, s, rng)}));
    switch (rng.below(3)) {
        case 0: break;  // zero payload
        case 1:
            for (std::size_t k = link_size; k < block; ++k) a.data()[at + k] = static_cast<std::uint8_t>(rng.next());
            break;
        default: {
            const std::size_t from = rng.below(at);
            const std::size_t length = std::min<std::size_t>(block - link_size, at - from);
            std::memmove(a.data() + at + link_size, a.data() + from, length);
            break;
        }
    }
    switch (rng.below(4)) {
        case 0:
            if (!s.blocks.empty()) {
                a.put_u32(rng.pick(s.blocks), self);
                break;
            }
            [[fallthrough]];
        case 1: hook(a, s, rng, self); break;
        case 2:
            if (!s.nodes.empty()) {
                const Node& node = rng.pick(s.nodes);
                const std::uint32_t count = std::min(a.record_u32(node.where, count_at), max_entries);
                if (count != 0) {
                    const std::size_t entry = entries_at + rng.below(count) * entry_size;
                    a.put_record_u32(node.where, entry + 8, self);
                    a.put_record_u32(node.where, entry + 12, plausible_size(a, rng));
                }
            }
            break;
        default: a.put_u32(root_field, self); break;
    }
    return true;
}

// One new node laid out contiguously (a zero link), with children among the nodes and blocks met.
bool append_node(Archive& a, const Scan& s, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    std::vector<std::uint8_t> image = node_image(a, s, rng);
    if (rng.one_in(2)) {
        const std::size_t children = rng.in(1, branch_slots);
        for (std::size_t slot = 0; slot < children; ++slot) {
            const std::uint32_t child = some_offset(a, s, rng);
            for (std::size_t b = 0; b < 4; ++b) image[4 * slot + b] = static_cast<std::uint8_t>(child >> (8 * b));
        }
    }
    const std::size_t at = a.grow(link_size + node_size);
    if (at == unreachable) return false;
    std::memcpy(a.data() + at + link_size, image.data(), node_size);
    hook(a, s, rng, offset32(at));
    return true;
}

// The costly shapes need most of the size limit, which an input grown by earlier rewrites may
// already fill: so now and then the input is first cut back to `keep` bytes or more. Answers
// whether it was, in which case nodes met in the walk may be gone and new ones hang from the root.
bool make_room(Archive& a, Rng& rng, std::size_t keep) {
    if (a.size() <= keep || (a.room() >= a.size() && !rng.one_in(4)) || rng.one_in(2)) return false;
    a.resize(rng.one_in(2) ? keep : rng.in(keep, a.size()));
    return true;
}

// How many copies of something to append when `fit` would fit: a few, any number, or as many
// as fit (the shapes whose cost grows with the count only show near the size limit).
std::size_t copies(Rng& rng, std::size_t fit) {
    switch (rng.below(3)) {
        case 0: return rng.in(1, std::min<std::size_t>(fit, 64));
        case 1: return rng.in(1, fit);
        default: return fit;
    }
}

// A run of small nodes sharing one tail: each node is just enough blocks of its own to hold
// branch slot 0 (or a few slots), whose last link leads to a tail holding the rest of the record.
// The tail ends its chain (the rest read contiguously), links to itself, or joins a chain of
// the input. The nodes hang together as a list through slot 0, or as a tree of a few children
// each, and the first one is hooked to the root or to a node met in the walk.
bool append_shared_tail_run(Archive& a, const Scan& s, Rng& rng) {
    if (!ensure_header(a, rng)) return false;
    std::uint32_t block = a.block_size();
    if (block <= link_size || block > 256 || rng.one_in(2)) {
        block = rng.pick<std::uint32_t>({5, 6, 8, 8, 8, 12, 16, 24, 32, 64});
        a.put_u32(block_size_field, block);
    }
    const std::size_t payload = block - link_size;
    const std::size_t own_blocks = (4 + payload - 1) / payload;
    const std::size_t head = own_blocks * payload;  // record bytes held by a node's own blocks
    const std::size_t node_bytes = own_blocks * block;
    const std::vector<std::uint8_t> image = node_image(a, s, rng);

    const bool cut = make_room(a, rng, header_end);
    const std::size_t tail_kind = rng.below(3);
    const std::size_t tail_bytes = tail_kind == 0 ? link_size + (node_size - head) : block;
    if (a.room() < tail_bytes + node_bytes) return false;
    const std::size_t count = copies(rng, (a.room() - tail_bytes) / node_bytes);

    const std::uint32_t target = some_offset(a, s, rng);
    const std::size_t tail = a.grow(tail_bytes);
    std::uint8_t* const t = a.data() + tail;
    if (tail_kind == 0) {
        std::memcpy(t + link_size, image.data() + head, node_size - head);
    } else {
        a.put_u32(tail, tail_kind == 1 ? offset32(tail) : target);
        switch (rng.below(3)) {
            case 0: break;  // zeros, read over and over: leaves without entries
            case 1: std::memcpy(t + link_size, image.data() + head, payload); break;
            default:
                for (std::size_t k = link_size; k < block; ++k) {
                    t[k] = static_cast<std::uint8_t>(rng.below(4) == 0 ? rng.next() : 0);
                }
                break;
        }
    }

    const std::size_t fan_out = rng.one_in(2) ? 1 : rng.in(1, std::min<std::size_t>(head / 4, branch_slots));
    const std::size_t first = a.grow(count * node_bytes);
    const bool copy_head = rng.one_in(4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t node = first + i * node_bytes;
        for (std::size_t j = 0; j < own_blocks; ++j) {
            a.put_u32(node + j * block, j + 1 < own_blocks ? offset32(node + (j + 1) * block) : offset32(tail));
        }
        auto put_record_byte = [&](std::size_t r, std::uint8_t value) {
            a.data()[node + (r / payload) * block + link_size + r % payload] = value;
        };
        if (copy_head) {
            for (std::size_t r = 0; r < head; ++r) put_record_byte(r, image[r]);
        }
        for (std::size_t c = 0; c < fan_out; ++c) {
            const std::size_t child = fan_out * i + 1 + c;
            const std::uint32_t value = child < count ? offset32(first + child * node_bytes) : 0;
            for (std::size_t b = 0; b < 4; ++b) put_record_byte(4 * c + b, static_cast<std::uint8_t>(value >> (8 * b)));
        }
    }
    if (cut) {
        a.put_u32(root_field, offset32(first));
    } else {
        hook(a, s, rng, offset32(first));
    }
    return true;
}

// Copies of a node met in the walk. A node whose first link leads on is copied by its first
// block alone, so that every copy shares the rest of the original's chain; a contiguous node is
// copied whole. The copies hang together as a list through slot 0.
bool clone_node(Archive& a, const Scan& s, Rng& rng) {
    if (s.nodes.empty()) return false;
    const Node& from = rng.pick(s.nodes);
    const std::uint32_t block = a.block_size();
    const bool first_block_only =
        a.u32(from.offset) != 0 && block >= link_size + 4 && block <= 0x10000 && from.offset + std::size_t{block} <= a.size();
    const std::size_t copy_bytes = first_block_only ? block : link_size + node_size;
    std::vector<std::uint8_t> original(copy_bytes, 0);
    if (first_block_only) {
        std::memcpy(original.data(), a.data() + from.offset, copy_bytes);
    } else {
        for (std::size_t k = 0; k < node_size; ++k) {
            if (from.where[k] != unreachable) original[link_size + k] = a.data()[from.where[k]];
        }
    }
    // Cut back no further than the original's chain, which the copies may share.
    std::size_t keep = std::max<std::size_t>(header_end, from.offset + std::size_t{block});
    for (const std::size_t at : from.where) {
        if (at != unreachable) keep = std::max(keep, at + 1);
    }
    const bool cut = make_room(a, rng, keep);
    if (a.room() < copy_bytes) return false;
    const std::size_t count = copies(rng, a.room() / copy_bytes);
    const std::size_t first = a.grow(count * copy_bytes);
    const std::uint32_t last_child = rng.pick<std::uint32_t>({0, from.offset, a.u32(from.offset + link_size)});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t copy = first + i * copy_bytes;
        std::memcpy(a.data() + copy, original.data(), copy_bytes);
        a.put_u32(copy + link_size, i + 1 < count ? offset32(copy + copy_bytes) : last_child);
    }
    if (cut) {
        a.put_u32(root_field, offset32(first));
    } else {
        hook(a, s, rng, offset32(first));
    }
    return true;
}

// Cuts the input short, or extends it by repeating its last block.
bool resize(Archive& a, const Scan&, Rng& rng) {
    if (rng.one_in(2) && a.size() > header_end) {
        a.resize(rng.in(header_end, a.size() - 1));
        return true;
    }
    const std::size_t block = std::max<std::size_t>(1, std::min<std::size_t>(a.block_size(), 4096));
    const std::size_t extra = std::min(a.room(), block * rng.in(1, 64));
    if (extra == 0 || a.size() < block) return false;
    const std::size_t at = a.grow(extra);
    for (std::size_t k = 0; k < extra; ++k) a.data()[at + k] = a.data()[at - block + k % block];
    return true;
}

using Rewrite = bool (*)(Archive&, const Scan&, Rng&);

struct Weighted {
    Rewrite rewrite;
    std::size_t weight;
};

constexpr Weighted rewrites[] = {
    {relink, 10},         {set_branch, 10},   {set_entry_count, 8}, {set_entry, 10},
    {set_root, 5},        {set_block_size, 6}, {set_header_field, 3}, {append_block, 6},
    {append_node, 6},     {append_shared_tail_run, 10}, {clone_node, 6}, {resize, 3},
};

Rewrite pick_rewrite(Rng& rng) {
    std::size_t total = 0;
    for (const auto& w : rewrites) total += w.weight;
    std::size_t roll = rng.below(total);
    for (const auto& w : rewrites) {
        if (roll < w.weight) return w.rewrite;
        roll -= w.weight;
    }
    return rewrites[0].rewrite;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    if (max_size == 0) return 0;
    size = std::min(size, max_size);
    Rng rng(seed);
    if (rng.one_in(8)) return LLVMFuzzerMutate(data, size, max_size);
    Archive archive(data, size, max_size);
    const std::size_t rounds = rng.one_in(4) ? 2 : 1;
    bool applied = false;
    for (std::size_t round = 0; round < rounds; ++round) {
        const Scan found = scan(archive);
        for (std::size_t attempt = 0; attempt < 4; ++attempt) {
            if (pick_rewrite(rng)(archive, found, rng)) {
                applied = true;
                break;
            }
        }
    }
    if (!applied) return LLVMFuzzerMutate(data, archive.size(), max_size);
    return archive.size();
}

// Splices the two inputs: a stretch of the second at the same offsets (so its blocks keep their
// addresses), the second's header over the first's, or the second appended whole.
extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1, const std::uint8_t* data2,
                                                 std::size_t size2, std::uint8_t* out, std::size_t max_out_size,
                                                 unsigned int seed) {
    Rng rng(seed);
    std::size_t size = std::min(size1, max_out_size);
    std::memcpy(out, data1, size);
    if (size2 == 0) return size;
    switch (rng.below(3)) {
        case 0: {
            const std::size_t from = rng.below(std::min(size2, max_out_size));
            const std::size_t length = rng.in(1, std::min({size2 - from, max_out_size - from, std::size_t{65536}}));
            if (from > size) std::memset(out + size, 0, from - size);
            std::memcpy(out + from, data2 + from, length);
            size = std::max(size, from + length);
            break;
        }
        case 1:
            if (size2 >= header_end && max_out_size >= header_end) {
                if (size < header_end) std::memset(out + size, 0, header_end - size);
                std::memcpy(out + header_offset, data2 + header_offset, header_size);
                size = std::max(size, header_end);
            }
            break;
        default: {
            const std::size_t length = std::min(size2, max_out_size - size);
            std::memcpy(out + size, data2, length);
            size += length;
            break;
        }
    }
    return size;
}
