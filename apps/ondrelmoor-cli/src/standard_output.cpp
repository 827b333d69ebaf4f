// Standard output written straight to its descriptor, remembering why a write failed.
#include "standard_output.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>
#include <streambuf>

namespace ondrelmoor_cli {

namespace {

// Lets std::cout write through a 64 KiB buffer straight to descriptor 1 and keeps the error number
// of the first write that fails. Characters collect in the buffer until overflow, sync or a write
// too large for the free space empties it through drain, which passes the bytes to write_all. Once
// error_ is set, write_all refuses all further output, and standard_output_error reads the number
// from the same object that std::cout uses.
class DescriptorOutput final : public std::streambuf {
public:
    DescriptorOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    [[nodiscard]] int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        // An eof argument asks only for a flush; a real character has room now, because drain has
        // just emptied the buffer.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // Large writes (a record for cat) go out directly rather than a character at a time.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (count <= epptr() - pptr()) {
            std::copy(data, data + count, pptr());
            pbump(static_cast<int>(count));
            return count;
        }
        // The buffered bytes are older, so they must go out before the new ones.
        if (!drain() || !write_all(data, static_cast<std::size_t>(count))) return 0;
        return count;
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const auto pending = static_cast<std::size_t>(pptr() - pbase());
        // Moving the pointers leaves the bytes in place for the write below; if that write fails
        // they are dropped, not tried again.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return write_all(buffer_.data(), pending);
    }

    bool write_all(const char* data, std::size_t size) {
        if (error_ != 0) return false;
        while (size > 0) {
#ifdef _WIN32
            const int wrote = ::_write(1, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
            const ssize_t wrote = ::write(STDOUT_FILENO, data, size);
#endif
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                // A return of 0 sets no errno, so EIO keeps error_ nonzero.
                error_ = wrote < 0 ? errno : EIO;
                return false;
            }
            data += wrote;
            size -= static_cast<std::size_t>(wrote);
        }
        return true;
    }

    std::array<char, 1 << 16> buffer_{};
    int error_ = 0;
};

// Never destroyed: std::cout is flushed at exit, after the destructors of this file's statics.
DescriptorOutput& own_output() {
    static auto* const output = new DescriptorOutput;
    return *output;
}

}  // namespace

void use_own_standard_output() { std::cout.rdbuf(&own_output()); }

int standard_output_error() { return own_output().error(); }

}  // namespace ondrelmoor_cli
