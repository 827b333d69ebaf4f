// DatError, IoError and BinReadError: the library's errors and their renderings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ondrelmoor_dat {

/// What went wrong in an I/O error, in the manner of the usual error-kind taxonomies.
enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    InvalidInput,
    InvalidFilename,
    TimedOut,
    StorageFull,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Unsupported,
    OutOfMemory,
    Interrupted,
    UnexpectedEof,
    Other,
};

[[nodiscard]] std::string_view to_string(IoErrorKind kind);

/// An operating-system error (kind, errno or Windows error code, and its description) or a fixed
/// message of the library.
class IoError {
public:
    [[nodiscard]] static IoError from_errno(int code);
#ifdef _WIN32
    /// A `GetLastError()` code; its description is the system's own text (FormatMessageW).
    [[nodiscard]] static IoError from_windows_error(unsigned long code);
#endif
    [[nodiscard]] static IoError with_message(IoErrorKind kind, std::string message);
    /// The end-of-file error of a 4-byte field or a block read that runs past its input.
    [[nodiscard]] static IoError fill_whole_buffer();

    [[nodiscard]] IoErrorKind kind() const { return kind_; }
    [[nodiscard]] std::optional<int> raw_os_error() const { return os_code_; }
    /// The fixed message, or the system's description of the error number.
    [[nodiscard]] std::string message() const;
    /// `Os { code: 2, kind: NotFound, message: "..." }` or `Error { kind: ..., message: "..." }`.
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    IoError(IoErrorKind kind, std::optional<int> os_code, std::string message)
        : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

    IoErrorKind kind_;
    std::optional<int> os_code_;
    std::string message_;  // empty for POSIX errors, whose text is looked up when asked for
};

/// One step of "what was being parsed" attached to a structural read error.
struct ContextFrame {
    std::string message;  // "While parsing field 'block_size' in DatHeader"
    std::source_location location;
};

/// The error of the field reader: an I/O failure, optionally wrapped in context frames
/// (innermost first).
class BinReadError {
public:
    explicit BinReadError(IoError io) : io_(std::move(io)) {}
    BinReadError(IoError io, ContextFrame frame) : io_(std::move(io)), frames_{std::move(frame)} {}

    [[nodiscard]] const IoError& io() const { return io_; }
    [[nodiscard]] const std::vector<ContextFrame>& frames() const { return frames_; }
    /// The I/O error's message alone; with context, one more line per frame and its location.
    [[nodiscard]] std::string debug() const;
    /// One line for people, without source locations:
    /// `unexpected end of file while reading field 'magic' of the header`.
    [[nodiscard]] std::string message() const;

private:
    IoError io_;
    std::vector<ContextFrame> frames_;
};

/// The single error type of the archive reader. Of its twelve variants the reader produces five:
/// - `Io`: a read failed, or a block lies past the end of the file ("failed to fill whole
///   buffer"), or memory ran out (kind `OutOfMemory`);
/// - `BinRead`: the header, or a directory node's entries, could not be parsed;
/// - `NotFound`: no record with the id asked for;
/// - `PathError`: the archive file could not be opened;
/// - `Corruption`: the directory reaches a node twice or shares bytes between nodes, or a chain
///   goes on in blocks of 4 bytes or less.
/// The others are part of the type for callers that build on it and are never returned here.
class DatError {
public:
    struct Io {
        IoError error;
    };
    struct BinRead {
        BinReadError error;
    };
    struct NotFound {
        std::uint32_t id;
    };
    struct DuplicateId {
        std::uint32_t id;
    };
    struct DuplicateNamespacedId {
        std::string namespace_;
        std::uint32_t file_id;
    };
    struct InvalidMagic {
        std::string text;
    };
    struct UnsupportedVersion {
        std::uint32_t version;
    };
    struct InvalidNamespace {
        std::string text;
    };
    struct Corruption {
        std::string text;
    };
    struct DecompressionFailed {
        std::uint32_t value;
    };
    struct PathError {
        std::filesystem::path path;
        IoError source;
    };
    struct Other {
        std::string text;
    };

    using Variant = std::variant<Io, BinRead, NotFound, DuplicateId, DuplicateNamespacedId, InvalidMagic,
                                 UnsupportedVersion, InvalidNamespace, Corruption, DecompressionFailed, PathError,
                                 Other>;

    template <typename V>
        requires std::is_constructible_v<Variant, V&&>
    DatError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT(google-explicit-constructor)

    // The two lower-level errors convert implicitly, so failure sites can return them as they are.
    DatError(IoError error) : value_(Io{std::move(error)}) {}              // NOLINT(google-explicit-constructor)
    DatError(BinReadError error) : value_(BinRead{std::move(error)}) {}    // NOLINT(google-explicit-constructor)

    // Copyable because std::expected needs it: libc++'s `value()` and any `auto e = r.error();`
    // copy the error.
    DatError(const DatError&) = default;
    DatError& operator=(const DatError&) = default;
    DatError(DatError&&) noexcept = default;
    DatError& operator=(DatError&&) noexcept = default;
    ~DatError() = default;

    [[nodiscard]] const Variant& value() const { return value_; }
    template <typename V>
    [[nodiscard]] const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    /// `NotFound(536870913)`, `PathError { path: "x", source: Os { ... } }`, ...
    [[nodiscard]] std::string debug() const;
    /// One line for people: ids in hexadecimal, no source locations, control characters of
    /// payload texts escaped. `record 0x12345678 is not in the archive`,
    /// `cannot open "x.dat": No such file or directory`. Its wording may improve between
    /// versions; programs that match errors inspect `value()` instead.
    [[nodiscard]] std::string message() const;

private:
    Variant value_;
};

std::ostream& operator<<(std::ostream& out, const IoError& error);
std::ostream& operator<<(std::ostream& out, const BinReadError& error);
std::ostream& operator<<(std::ostream& out, const DatError& error);

/// A text between double quotes, escaped as a string literal: `\"`, `\\`, `\n`, `\r`, `\t`, and
/// `\u{1b}` for other control characters. Bytes that are not UTF-8 show as `\xNN`.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace ondrelmoor_dat
