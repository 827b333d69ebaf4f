// safe_file on Windows: CreateFileW with CREATE_NEW for the temporary file, MoveFileExW (with
// MOVEFILE_REPLACE_EXISTING only under --force) for the rename, and a console handler in place
// of the POSIX signal handler.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include <ondrelmoor_dat/error.hpp>

#include "platform.hpp"
#include "safe_file.hpp"
#include "temporary_name.hpp"

namespace ondrelmoor_cli {

namespace {

constexpr std::size_t max_path_units = 4096;

// What the console handler may touch: a flag and a fixed buffer per writer, no allocation.
struct InFlight {
    std::atomic<bool> active{false};
    std::array<wchar_t, max_path_units> path{};
};
std::array<InFlight, max_writers> in_flight;
std::atomic<bool> stopping{false};
std::atomic<int> creating{0};

// Runs in a thread of its own when Ctrl+C, Ctrl+Break or closing the console ends the tool.
BOOL WINAPI remove_in_flight(DWORD) {
    stopping.store(true);
    for (int wait = 0; wait < 1000 && creating.load() != 0; ++wait) ::Sleep(1);
    for (InFlight& slot : in_flight) {
        if (slot.active.load()) ::DeleteFileW(slot.path.data());
    }
    return FALSE;  // the default handler then ends the process
}

std::string system_error(DWORD code) {
    std::string text = ondrelmoor_dat::IoError::from_windows_error(code).message();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

WriteFailure cannot_write(const std::filesystem::path& path, DWORD code) {
    return {"write", "cannot write " + utf8_of(path) + ": " + system_error(code)};
}

WriteFailure already_there(const std::filesystem::path& path) {
    return {"exists", utf8_of(path) + " already exists (--force replaces it)"};
}

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        if (::WriteFile(file, bytes.data(), count, &wrote, nullptr) == 0) return false;
        if (wrote == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes = bytes.subspan(wrote);
    }
    return true;
}

bool write_all(HANDLE file, const ondrelmoor_dat::RecordPieces& bytes) {
    for (const auto piece : bytes.pieces()) {
        if (!write_all(file, piece)) return false;
    }
    return true;
}

bool process_is_gone(unsigned long id) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool gone = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return gone;
}

}  // namespace

void remove_temporaries_on_signal() { ::SetConsoleCtrlHandler(remove_in_flight, TRUE); }

// Windows names files by path: the folders are checked for links as they are made (a junction
// or a symbolic link is refused), which leaves the moment between check and use open.
OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(-1), path_(std::move(other.path_)) {}
OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    path_ = std::move(other.path_);
    return *this;
}
OutputFolder::~OutputFolder() = default;

std::expected<OutputFolder, std::string> OutputFolder::open_root(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected("cannot create the folder " + utf8_of(path) + ": " + error.message());
    return OutputFolder(-1, path);
}

std::expected<OutputFolder, std::string> OutputFolder::subfolder(std::string_view name) const {
    const std::filesystem::path path = path_ / path_from_utf8(name);
    std::error_code error;
    std::filesystem::create_directory(path, error);
    if (error) return std::unexpected("cannot create the folder " + utf8_of(path) + ": " + error.message());
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return std::unexpected(utf8_of(path) + " is a symbolic link; extract writes through none");
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected("cannot open the folder " + utf8_of(path) + ": " + system_error(ERROR_DIRECTORY));
    }
    return OutputFolder(-1, path);
}

void OutputFolder::remove_dead_runs_temporaries() const {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(path_, error)) {
        const auto process = process_of_temporary(utf8_of(item.path().filename()));
        if (!process || *process == ::GetCurrentProcessId() || !process_is_gone(*process)) continue;
        std::error_code ignored;
        if (item.is_regular_file(ignored)) std::filesystem::remove(item.path(), ignored);
    }
}

std::expected<void, WriteFailure> write_file_whole(const OutputFolder& folder, std::string_view name,
                                                   const ondrelmoor_dat::RecordPieces& bytes, bool replace,
                                                   unsigned writer) {
    const std::filesystem::path final_path = folder.path() / path_from_utf8(name);
    // Saves writing a file only to find its name taken; the rename below decides for certain.
    std::error_code ignored;
    if (!replace && std::filesystem::symlink_status(final_path, ignored).type() != std::filesystem::file_type::not_found &&
        !ignored) {
        return std::unexpected(already_there(final_path));
    }

    static std::atomic<unsigned long> serial{0};
    const std::wstring temporary =
        (folder.path() / path_from_utf8(temporary_name(name, ::GetCurrentProcessId(), serial++))).wstring();
    if (temporary.size() >= max_path_units || writer >= max_writers) {
        return std::unexpected(cannot_write(final_path, ERROR_FILENAME_EXCED_RANGE));
    }
    InFlight& slot = in_flight[writer];
    ++creating;
    if (stopping.load()) {
        --creating;
        return std::unexpected(cannot_write(final_path, ERROR_OPERATION_ABORTED));
    }
    std::memcpy(slot.path.data(), temporary.c_str(), (temporary.size() + 1) * sizeof(wchar_t));
    slot.active.store(true);
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    --creating;
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        slot.active.store(false);
        return std::unexpected(cannot_write(final_path, code));
    }
    const auto give_up = [&](DWORD code) {
        ::DeleteFileW(temporary.c_str());
        slot.active.store(false);
        return std::unexpected(cannot_write(final_path, code));
    };

    if (!write_all(file, bytes)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        return give_up(code);
    }
    if (::CloseHandle(file) == 0) return give_up(::GetLastError());

    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name, whenever it appeared.
    if (::MoveFileExW(temporary.c_str(), final_path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) == 0) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        slot.active.store(false);
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return std::unexpected(already_there(final_path));
        return std::unexpected(cannot_write(final_path, code));
    }
    slot.active.store(false);
    return {};
}

}  // namespace ondrelmoor_cli
