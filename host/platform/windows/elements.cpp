#include "platform/elements.h"

#include <windows.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/windows/script_runner.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// UI Automation is reached through Windows PowerShell's managed client: Debian's mingw-w64
// headers carry only the provider half of UI Automation, not the client interfaces. The
// window's title comes in through the environment, never as script text.
constexpr const char* kMarker = "QV-UIA";
constexpr int kNoAutomation = 3, kNoWindow = 6;

constexpr const wchar_t* kScript =
    LR"PS(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)
function Send([string]$text) {
  $bytes = [Text.Encoding]::UTF8.GetBytes($text)
  $out = [Console]::OpenStandardOutput(); $out.Write($bytes, 0, $bytes.Length); $out.Flush()
}
Send "QV-UIA`n"
try {
  Add-Type -AssemblyName UIAutomationClient, UIAutomationTypes
  Add-Type -Namespace QvUia -Name Native -MemberDefinition @'
[DllImport("user32.dll")] public static extern IntPtr GetForegroundWindow();
[DllImport("user32.dll")] public static extern bool SetProcessDpiAwarenessContext(IntPtr value);
[DllImport("user32.dll")] public static extern IntPtr SetThreadDpiAwarenessContext(IntPtr value);
'@
} catch { exit 3 }
# Rectangles in physical pixels, as captures and clicks measure, whatever the display scaling.
try { $null = [QvUia.Native]::SetProcessDpiAwarenessContext([IntPtr]-4) } catch {}
try { $null = [QvUia.Native]::SetThreadDpiAwarenessContext([IntPtr]-4) } catch {}
$A = [System.Windows.Automation.AutomationElement]
$C = [System.Windows.Automation.ControlType]
$own = [int]$env:QV_UIA_OWN_PID
$title = $env:QV_UIA_TITLE
$limit = [int]$env:QV_UIA_LIMIT
$tops = $A::RootElement.FindAll([System.Windows.Automation.TreeScope]::Children, [System.Windows.Automation.Condition]::TrueCondition)
$target = $null
if ($title) {
  foreach ($w in $tops) { if ($w.Current.ProcessId -ne $own -and $w.Current.Name.Contains($title)) { $target = $w; break } }
} else {
  $fg = [QvUia.Native]::GetForegroundWindow()
  if ($fg -ne [IntPtr]::Zero) {
    try { $e = $A::FromHandle($fg); if ($e.Current.ProcessId -ne $own) { $target = $e } } catch {}
  }
  # The top-level windows come in z-order, the top-most first.
  if (-not $target) { foreach ($w in $tops) { if ($w.Current.ProcessId -ne $own -and $w.Current.Name) { $target = $w; break } } }
}
if (-not $target) { exit 6 }
$roles = @{}
$roles[$C::Button.Id] = 'button'; $roles[$C::SplitButton.Id] = 'button'; $roles[$C::Edit.Id] = 'text_field'
$roles[$C::CheckBox.Id] = 'check_box'; $roles[$C::RadioButton.Id] = 'radio'; $roles[$C::ComboBox.Id] = 'combo_box'
$roles[$C::Hyperlink.Id] = 'link'; $roles[$C::MenuItem.Id] = 'menu_item'; $roles[$C::TabItem.Id] = 'tab'
$roles[$C::ListItem.Id] = 'list_item'; $roles[$C::TreeItem.Id] = 'tree_item'; $roles[$C::Slider.Id] = 'slider'
$roles[$C::Spinner.Id] = 'spin_box'; $roles[$C::DataItem.Id] = 'cell'; $roles[$C::Menu.Id] = 'menu'
function Clean([string]$s) { if ($s) { ($s -replace '[\t\r\n]', ' ') } else { '' } }
function Place($r) { "{0}`t{1}`t{2}`t{3}" -f [int]$r.X, [int]$r.Y, [int]$r.Width, [int]$r.Height }
$out = New-Object System.Text.StringBuilder
$c = $target.Current
$null = $out.Append(("T`t{0}`t{1}`t{2}`n" -f (Place $c.BoundingRectangle), $c.ProcessId, (Clean $c.Name)))
$walker = [System.Windows.Automation.TreeWalker]::ControlViewWalker
$script:visited = 0; $script:listed = 0; $script:truncated = $false
function Visit($node, [int]$depth) {
  if ($depth -gt 48 -or $script:visited -ge 6000) { return }
  $child = $walker.GetFirstChild($node)
  while ($child -and $script:visited -lt 6000) {
    $script:visited++
    $k = $child.Current
    if (-not $k.IsOffscreen) {
      $role = $roles[$k.ControlType.Id]
      $r = $k.BoundingRectangle
      if ($role -and -not $r.IsEmpty -and $r.Width -gt 0 -and $r.Height -gt 0) {
        if ($script:listed -ge $limit) { $script:truncated = $true }
        else {
          $states = @()
          if ($k.HasKeyboardFocus) { $states += 'focused' }
          if (-not $k.IsEnabled) { $states += 'disabled' }
          if ($role -eq 'text_field') { $states += 'editable' }
          $null = $out.Append(("E`t{0}`t{1}`t{2}`t{3}`n" -f (Place $r), $role, ($states -join ','), (Clean $k.Name)))
          $script:listed++
        }
      }
      Visit $child ($depth + 1)
    }
    $child = $walker.GetNextSibling($child)
  }
}
Visit $target 0
if ($script:truncated) { $null = $out.Append("X`n") }
Send $out.ToString()
exit 0
)PS";

// A window with thousands of controls takes a while; one that has not answered by then is hung.
constexpr auto kListWait = 60s;

std::vector<std::string_view> split_tabs(std::string_view line, size_t fields) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (parts.size() + 1 < fields) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) break;
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    parts.push_back(line.substr(start));
    return parts;
}

std::optional<int> number(std::string_view s) {
    int v = 0;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<ScreenRect> rect_of(const std::vector<std::string_view>& p) {
    auto x = number(p[1]), y = number(p[2]), w = number(p[3]), h = number(p[4]);
    if (!x || !y || !w || !h) return std::nullopt;
    return ScreenRect{*x, *y, *w, *h};
}

}  // namespace

Outcome<UiWindow> list_window_elements(const std::string& title, size_t limit) {
    auto answer = win::run_marked_script(kScript, kMarker,
                                         {{"QV_UIA_TITLE", title},
                                          {"QV_UIA_OWN_PID", std::to_string(::GetCurrentProcessId())},
                                          {"QV_UIA_LIMIT", std::to_string(limit)}},
                                         kListWait, "no Windows PowerShell with UI Automation");
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == kNoAutomation) return fail(Fault::Unsupported, "UIAutomationClient");
    if (answer->status == kNoWindow) return fail(Fault::Empty, "window", title);
    if (answer->status != 0) return fail(Fault::Refused, "AutomationElement", answer->errors);

    UiWindow out;
    std::string_view rest = answer->output;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "X") {
            out.truncated = true;
            continue;
        }
        if (line.starts_with("T\t")) {
            auto p = split_tabs(line, 7);
            auto rect = p.size() == 7 ? rect_of(p) : std::nullopt;
            auto pid = p.size() == 7 ? number(p[5]) : std::nullopt;
            if (!rect || !pid) continue;
            out.rect = *rect;
            out.pid = unsigned(*pid);
            out.title = std::string(p[6]);
        } else if (line.starts_with("E\t") && out.elements.size() < limit) {
            auto p = split_tabs(line, 8);
            auto rect = p.size() == 8 ? rect_of(p) : std::nullopt;
            if (!rect) continue;
            UiElement e{std::string(p[5]), std::string(p[7]), {}, *rect};
            for (std::string_view states = p[6]; !states.empty();) {
                size_t comma = states.find(',');
                e.states.emplace_back(states.substr(0, comma));
                states = comma == std::string_view::npos ? std::string_view() : states.substr(comma + 1);
            }
            out.elements.push_back(std::move(e));
        }
    }
    return out;
}

}  // namespace qv::platform
