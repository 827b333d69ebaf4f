// run_tool on Windows: CreateProcessW with pipes on the three standard streams.
#include <windows.h>

#include <string>
#include <thread>

#include "tool_run.hpp"

namespace ondrelmoor_cli_test {

namespace {

// Arguments are UTF-8, as the tool reads them back (a char path would be the ANSI code page).
std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

// Quoted as the C runtime's argument parser reads it back.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    // An empty argument has to go in as a quoted pair, since unquoted it would vanish from the
    // line and shift the ones after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only when a quote follows, so a run is held back
        // until the next character is known. Before a quote it is doubled and one more added to
        // escape the quote: a\"b goes out as a\\\"b inside the outer quotes. Before any other
        // character the run is written as it was.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // A trailing run meets the closing quote, so it is doubled; otherwise an argument ending in
    // one backslash would escape that quote and swallow the next argument.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Reads until the pipe breaks, which happens only once every write handle is closed. run_tool must
// therefore close its own copies of the child's ends first, or this would wait forever.
std::string drain(HANDLE pipe) {
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got != 0) out.append(buffer, got);
    return out;
}

}  // namespace

ToolRun run_tool(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                 const std::string& input, const std::vector<std::string>& environment) {
    std::wstring line;
    append_argument(line, tool_path().wstring());
    for (const std::string& argument : arguments) append_argument(line, wide(argument));

    // This process's environment with the extra variables after it (a later one wins).
    std::wstring block;
    if (wchar_t* own = ::GetEnvironmentStringsW(); own != nullptr) {
        for (const wchar_t* at = own; *at != L'\0'; at += std::wcslen(at) + 1) block.append(at).push_back(L'\0');
        ::FreeEnvironmentStringsW(own);
    }
    for (const std::string& variable : environment) block.append(wide(variable)).push_back(L'\0');
    // Each variable ends in its own null; this extra one ends the whole block.
    block.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
           err_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0) || !::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
        return {};
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::wstring folder = directory.wstring();
    // Wine on a loaded machine now and then fails to start a process at all; a second try does.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        // With no application name given, the program is taken from the first argument in the
        // line. The call may write to that buffer, hence the mutable data().
        started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                   block.data(), folder.c_str(), &startup, &process);
    }
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (!started) {
        ::CloseHandle(in_write);
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        return {};
    }

    ToolRun run;
    // Input is fed from its own thread because a pipe holds little: a child blocked on full output
    // would stop reading while this side was still writing. Closing the handle afterwards gives
    // the child its end of input.
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            DWORD wrote = 0;
            const auto count = static_cast<DWORD>(std::min<std::size_t>(input.size() - done, 65536));
            if (!::WriteFile(in_write, input.data() + done, count, &wrote, nullptr)) break;
            done += wrote;
        }
        ::CloseHandle(in_write);
    });
    // Both outputs are drained at once, so that neither can fill up and stall the child.
    std::thread errors([&] { run.err = drain(err_read); });
    run.out = drain(out_read);
    errors.join();
    feeder.join();
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    // Codes above 0x7FFFFFFF turn negative: an access violation, 0xC0000005, reads as -1073741819.
    run.exit_code = static_cast<int>(code);
    return run;
}

}  // namespace ondrelmoor_cli_test
