// Any byte string as an archive file: opening, fetching records and parsing them as sound tables
// must end with a value or an error, never a crash, a hang or an allocation the input does not
// justify; every error renders.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ondrelmoor_dat/ondrelmoor_dat.hpp"
#include "support/reference_block_reader.hpp"
#include "support/reference_lrs_decoder.hpp"

namespace {

constexpr std::size_t max_records_fetched = 32;

class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz-archive", MFD_CLOEXEC)) {
        for (std::size_t done = 0; fd_ >= 0 && done < size;) {
            const ssize_t wrote = ::write(fd_, data + done, size - done);
            if (wrote <= 0) __builtin_trap();
            done += static_cast<std::size_t>(wrote);
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool one_line(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    auto archive = ondrelmoor_dat::DatDatabase::open(file.path());
    if (!archive) {
        check(!archive.error().debug().empty());
        check(one_line(archive.error().message()));
        return 0;
    }
    std::size_t fetched = 0;
    std::vector<std::uint8_t> reused;  // get_file_into must not depend on what a buffer held before
    for (const auto& [id, entry] : archive->file_index()) {
        check(entry.id == id);
        if (fetched++ == max_records_fetched) break;
        auto record = archive->get_file(id);
        auto into = archive->get_file_into(id, reused);
        check(into.has_value() == record.has_value());
        if (record) check(reused == *record);
        if (!record) check(into.error().debug() == record.error().debug() && one_line(record.error().message()));
        // The same record gathered one block at a time from the input itself must agree exactly.
        auto expected = ondrelmoor_dat::testing::reference_read_file_data({data, size}, archive->header().block_size,
                                                                          entry.offset, entry.size);
        check(record.has_value() == expected.has_value());
        if (!record) {
            check(record.error().debug() == expected.error().debug());
            continue;
        }
        check(*record == (entry.is_compressed() ? ondrelmoor_dat::testing::reference_decompress_lrs(*expected) : *expected));
        if (!entry.is_compressed()) check(record->size() == entry.size);
        auto table = ondrelmoor_dat::SoundTable::unpack(*record);
        if (!table) {
            check(table.error().debug() == "failed to fill whole buffer");
            continue;
        }
        for (const auto& [event, sound] : table->sounds) {
            const auto wave = table->resolve_sound(event);
            check(wave.has_value() == (!sound.entries.empty() && sound.entries.front().wave_did != 0));
        }
    }
    if (!archive->file_index().contains(0xFFFFFFFF)) {
        auto missing = archive->get_file(0xFFFFFFFF);
        check(!missing && missing.error().get_if<ondrelmoor_dat::DatError::NotFound>() != nullptr);
    }
    return 0;
}
