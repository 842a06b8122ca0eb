#include "platform/ocr.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/windows/script_runner.h"
#include "platform/windows/wide.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Windows' own text recognition (Windows.Media.Ocr) is reached from Windows PowerShell,
// which projects the WinRT types; the Host needs no WinRT headers of its own. The picture's
// path comes in through the environment, never as script text. The script's first line is a
// marker: a program that merely answers to the name (a stub) does not write it.
constexpr const char* kMarker = "QV-OCR";
// These mirror the script's exit 3, 4 and 5 and must change together with them. Another non-zero
// status, as from an uncaught script error, is reported as Refused.
constexpr int kNoEngine = 3, kNotPicture = 4, kTooLarge = 5;

constexpr const wchar_t* kScript =
    LR"PS(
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
if ($env:QV_OCR_MODE -ne 'boxes') {
  Send (($result.Lines | ForEach-Object { $_.Text }) -join "`n")
  exit 0
}
# One line per recognised line ("L") and per word ("W"): x, y, w, h in pixels of the picture,
# then the text, separated by tabs. A line's box is the union of its words'.
$out = New-Object System.Text.StringBuilder
foreach ($line in $result.Lines) {
  $words = @($line.Words)
  if ($words.Count -eq 0) { continue }
  $l = [double]::MaxValue; $t = [double]::MaxValue; $r = 0.0; $b = 0.0
  foreach ($w in $words) {
    $box = $w.BoundingRect
    $l = [Math]::Min($l, $box.X); $t = [Math]::Min($t, $box.Y)
    $r = [Math]::Max($r, $box.X + $box.Width); $b = [Math]::Max($b, $box.Y + $box.Height)
  }
  $clean = { param($s) ($s -replace '[\t\r\n]', ' ') }
  $null = $out.Append(("L`t{0}`t{1}`t{2}`t{3}`t{4}`n" -f [int]$l, [int]$t, [int]($r - $l), [int]($b - $t), (& $clean $line.Text)))
  foreach ($w in $words) {
    $box = $w.BoundingRect
    $null = $out.Append(("W`t{0}`t{1}`t{2}`t{3}`t{4}`n" -f [int]$box.X, [int]$box.Y, [int]$box.Width, [int]$box.Height, (& $clean $w.Text)))
  }
}
Send $out.ToString()
exit 0
)PS";

// Recognition takes seconds; one that has not ended by then will not.
constexpr auto kRecogniseWait = 120s;

// A fixed ASCII set, so the bytes of multi-byte UTF-8 characters, negative as char, never match;
// std::isspace is undefined for those.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

Outcome<win::ScriptAnswer> run_ocr(const std::filesystem::path& image, const char* mode) {
    std::error_code ec;
    auto full = std::filesystem::absolute(image, ec);
    if (ec) return fail("GetFullPathNameW", ec.value());
    auto answer = win::run_marked_script(
        kScript, kMarker, {{"QV_OCR_IMAGE", win::narrow(full.make_preferred().wstring())}, {"QV_OCR_MODE", mode}},
        kRecogniseWait, "no Windows PowerShell with Windows.Media.Ocr");
    if (!answer) return answer;
    if (answer->status == kNoEngine) return fail(Fault::NoData, "OcrEngine.TryCreateFromLanguage");
    if (answer->status == kNotPicture) return fail(Fault::NotDecodable, "BitmapDecoder.CreateAsync");
    if (answer->status == kTooLarge) return fail(Fault::TooLarge, "OcrEngine.MaxImageDimension");
    if (answer->status != 0) return fail(Fault::Refused, "OcrEngine.RecognizeAsync", answer->errors);
    return answer;
}

// One box line of the script: a kind letter, x, y, w, h and the text, split by tabs.
std::optional<std::pair<char, TextBox>> parse_box(std::string_view line) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; parts.size() < 5;) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return std::nullopt;
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
        if (parts.size() == 5) parts.push_back(line.substr(start));
    }
    if (parts[0].size() != 1) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        auto [end, err] = std::from_chars(parts[i + 1].data(), parts[i + 1].data() + parts[i + 1].size(), v[i]);
        if (err != std::errc() || end != parts[i + 1].data() + parts[i + 1].size()) return std::nullopt;
    }
    std::string text(parts[5]);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return std::pair{parts[0][0], TextBox{std::move(text), {v[0], v[1], v[2], v[3]}}};
}

}  // namespace

Outcome<std::string> recognise_text(const std::filesystem::path& image) {
    auto answer = run_ocr(image, "text");
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->output);
}

Outcome<std::vector<TextLine>> recognise_boxes(const std::filesystem::path& image, std::optional<ScreenRect> region) {
    auto answer = run_ocr(image, "boxes");
    if (!answer) return std::unexpected(answer.error());
    std::vector<TextLine> lines;
    std::string_view rest = answer->output;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto box = parse_box(line);
        if (!box) continue;
        if (box->first == 'L')
            lines.push_back({std::move(box->second), {}});
        else if (box->first == 'W' && !lines.empty())
            lines.back().words.push_back(std::move(box->second));
    }
    // Windows reads the whole picture; a region keeps the words whose centre lies inside it.
    if (region) {
        for (auto& l : lines) {
            std::erase_if(l.words,
                          [&](const TextBox& w) { return !region->contains(w.rect.centre_x(), w.rect.centre_y()); });
            if (l.words.empty()) continue;
            int left = l.words.front().rect.x, top = l.words.front().rect.y, right = left, bottom = top;
            std::string text;
            for (const auto& w : l.words) {
                left = std::min(left, w.rect.x);
                top = std::min(top, w.rect.y);
                right = std::max(right, w.rect.x + w.rect.w);
                bottom = std::max(bottom, w.rect.y + w.rect.h);
                text += (text.empty() ? "" : " ") + w.text;
            }
            l.line = {std::move(text), {left, top, right - left, bottom - top}};
        }
        std::erase_if(lines, [](const TextLine& l) { return l.words.empty(); });
    }
    return lines;
}

}  // namespace qv::platform
