#include "platform/ocr.h"

#include <sodium.h>
#include <windows.h>

#include <thread>

#include "platform/process.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Windows' own text recognition (Windows.Media.Ocr) is reached from Windows PowerShell,
// which projects the WinRT types; the Host needs no WinRT headers of its own. The picture's
// path comes in through the environment, never as script text. The script's first line is a
// marker: a program that merely answers to the name (a stub) does not write it.
constexpr const char* kMarker = "QV-OCR";
constexpr int kNoEngine = 3, kNotPicture = 4, kTooLarge = 5;

constexpr const wchar_t* kScript = LR"PS(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
function Send([string]$text) {
  $bytes = [Text.Encoding]::UTF8.GetBytes($text)
  $out = [Console]::OpenStandardOutput(); $out.Write($bytes, 0, $bytes.Length); $out.Flush()
}
Send "QV-OCR`n"
try {
  Add-Type -AssemblyName System.Runtime.WindowsRuntime
  $null = [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]
  $null = [Windows.Storage.FileAccessMode, Windows.Storage, ContentType = WindowsRuntime]
  $null = [Windows.Media.Ocr.OcrEngine, Windows.Foundation, ContentType = WindowsRuntime]
  $null = [Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics, ContentType = WindowsRuntime]
  $null = [Windows.Globalization.Language, Windows.Globalization, ContentType = WindowsRuntime]
} catch { exit 3 }
$asTask = [System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
  $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
  $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1' } | Select-Object -First 1
function Await($operation, [Type]$type) {
  $task = $asTask.MakeGenericMethod($type).Invoke($null, @($operation))
  $null = $task.Wait(-1)
  $task.Result
}
$engine = $null
foreach ($tag in 'zh-Hans-CN', 'zh-Hans', 'zh-CN', 'en-US') {
  $language = [Windows.Globalization.Language]::new($tag)
  if ([Windows.Media.Ocr.OcrEngine]::IsLanguageSupported($language)) {
    $engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromLanguage($language)
    if ($engine) { break }
  }
}
if (-not $engine) { exit 3 }
try {
  $file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($env:QV_OCR_IMAGE)) ([Windows.Storage.StorageFile])
  $stream = Await ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) ([Windows.Storage.Streams.IRandomAccessStream])
  $decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
} catch { exit 4 }
$limit = [Windows.Media.Ocr.OcrEngine]::MaxImageDimension
if ($decoder.PixelWidth -gt $limit -or $decoder.PixelHeight -gt $limit) { exit 5 }
try {
  $bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
} catch { exit 4 }
$result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])
Send (($result.Lines | ForEach-Object { $_.Text }) -join "`n")
exit 0
)PS";

// Recognition takes seconds; one that has not ended by then will not.
constexpr auto kRecogniseWait = 120s;

std::string base64(std::string_view bytes) {
    // The encoded length counts the terminating NUL that libsodium writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// -EncodedCommand takes the script as base64 of its UTF-16LE text.
std::string encoded_script() {
    std::wstring_view script(kScript);
    std::string utf16le;
    for (wchar_t c : script) {
        utf16le.push_back(char(c & 0xFF));
        utf16le.push_back(char((c >> 8) & 0xFF));
    }
    return base64(utf16le);
}

// Windows PowerShell where Windows keeps it, whatever PATH says; else the one on PATH.
std::string powershell_path() {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::wstring path = std::wstring(dir, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
        if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return win::narrow(path);
    }
    return "powershell.exe";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

Outcome<std::string> recognise_text(const std::filesystem::path& image) {
    std::error_code ec;
    auto full = std::filesystem::absolute(image, ec);
    if (ec) return fail("GetFullPathNameW", ec.value());
    SpawnOptions options{.program = powershell_path(),
                         .args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand",
                                  encoded_script()},
                         .env_add = {{"QV_OCR_IMAGE", win::narrow(full.make_preferred().wstring())}},
                         .in = Stream::Null};
    auto started = spawn(options);
    if (!started) {
        if (started.error().code == ERROR_FILE_NOT_FOUND || started.error().code == ERROR_PATH_NOT_FOUND)
            return fail(Fault::Unsupported, "powershell.exe", "Windows PowerShell is not installed");
        return std::unexpected(started.error());
    }
    Process& p = *started;
    Fd out = p.take_stdout(), err = p.take_stderr();
    std::string text, errors;
    auto drain = [](const Fd& fd, std::string& sink) {
        char buf[8192];
        for (long n; (n = read_some(fd, buf, sizeof buf)) > 0;)
            if (sink.size() < (16u << 20)) sink.append(buf, size_t(n));
    };
    int status = -1;
    bool timed_out = false;
    try {
        std::thread error_reader([&] { drain(err, errors); });
        std::thread output_reader([&] { drain(out, text); });
        p.wait_for_exit_signal(kRecogniseWait);
        timed_out = !p.has_exited();
        // Ends the readers too: the pipes' writers go with the tree.
        if (timed_out) p.kill_tree();
        status = p.wait();
        output_reader.join();
        error_reader.join();
    } catch (const std::system_error& e) {
        p.kill_tree();
        p.wait();
        return fail("CreateThread", e.code().value());
    }
    if (timed_out) return fail(Fault::TimedOut, "powershell.exe");

    std::string marker = std::string(kMarker) + "\n";
    if (!text.starts_with(marker))
        return fail(Fault::Unsupported, "powershell.exe", "no Windows PowerShell with Windows.Media.Ocr");
    if (status == kNoEngine) return fail(Fault::NoData, "OcrEngine.TryCreateFromLanguage");
    if (status == kNotPicture) return fail(Fault::NotDecodable, "BitmapDecoder.CreateAsync");
    if (status == kTooLarge) return fail(Fault::TooLarge, "OcrEngine.MaxImageDimension");
    if (status != 0) {
        while (!errors.empty() && is_space(errors.back())) errors.pop_back();
        return fail(Fault::Refused, "OcrEngine.RecognizeAsync", errors.substr(0, 2000));
    }
    text.erase(0, marker.size());
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
}

}  // namespace qv::platform
