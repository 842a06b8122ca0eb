#include "platform/elements.h"

#include <atspi/atspi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/linux/foreground.h"
#include "platform/text_decode.h"
#include "platform/window_list.h"

namespace qv::platform {
namespace {

// The accessibility library is opened at first use: most runs never list a window's
// elements, and linked in it would join the accessibility bus at every start.
struct Atspi {
    decltype(&atspi_init) init;
    decltype(&atspi_set_timeout) set_timeout;
    decltype(&atspi_set_main_context) set_main_context;
    decltype(&atspi_get_desktop) desktop;
    decltype(&atspi_accessible_get_child_count) child_count;
    decltype(&atspi_accessible_get_child_at_index) child_at;
    decltype(&atspi_accessible_get_role) role;
    decltype(&atspi_accessible_get_name) name;
    decltype(&atspi_accessible_get_state_set) state_set;
    decltype(&atspi_state_set_contains) has_state;
    decltype(&atspi_accessible_get_component_iface) component;
    decltype(&atspi_component_get_extents) extents;
    decltype(&atspi_accessible_get_process_id) process_id;
};

// Each call to an application waits at most this long: a hung program must not hold the
// listing (and the worker) for the library's default of 25 seconds.
constexpr int kCallTimeoutMs = 1500;
// Nodes visited in one window: a web page or a long list has tens of thousands, and the
// model can use only the first few hundred elements anyway.
constexpr size_t kMaxVisited = 6000;
constexpr int kMaxDepth = 48;
// A program that hangs makes every call wait its full timeout: the whole walk stops here,
// with what it has, marked as cut short.
constexpr auto kWalkBudget = std::chrono::seconds(10);

template <typename F>
bool bind(void* library, const char* name, F& slot, std::string& error) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    if (!slot) error = std::string("missing ") + name;
    return slot != nullptr;
}

GMainContext* private_context() {
    static GMainContext* context = g_main_context_new();
    return context;
}

// Cache updates the other programs sent since the last listing; bounded, since a busy
// desktop sends them without pause.
void drain_events() {
    for (int i = 0; i < 20000 && g_main_context_iteration(private_context(), FALSE); ++i) {
    }
}

Outcome<const Atspi*> library() {
    static Atspi loaded{};
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libatspi.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            error = why ? why : "libatspi.so.0";
            return;
        }
        Atspi a{};
        bool ok = bind(lib, "atspi_init", a.init, error) && bind(lib, "atspi_set_timeout", a.set_timeout, error) &&
                  bind(lib, "atspi_set_main_context", a.set_main_context, error) &&
                  bind(lib, "atspi_get_desktop", a.desktop, error) &&
                  bind(lib, "atspi_accessible_get_child_count", a.child_count, error) &&
                  bind(lib, "atspi_accessible_get_child_at_index", a.child_at, error) &&
                  bind(lib, "atspi_accessible_get_role", a.role, error) &&
                  bind(lib, "atspi_accessible_get_name", a.name, error) &&
                  bind(lib, "atspi_accessible_get_state_set", a.state_set, error) &&
                  bind(lib, "atspi_state_set_contains", a.has_state, error) &&
                  bind(lib, "atspi_accessible_get_component_iface", a.component, error) &&
                  bind(lib, "atspi_component_get_extents", a.extents, error) &&
                  bind(lib, "atspi_accessible_get_process_id", a.process_id, error);
        if (!ok) return;
        // 0 and 1 both mean it runs; only a negative answer is a failure.
        if (a.init() < 0) {
            error = "atspi_init";
            return;
        }
        a.set_timeout(kCallTimeoutMs, kCallTimeoutMs);
        // The library's bus connection would otherwise be dispatched by the window's main
        // loop, on the UI thread, while a worker reads the same caches. It gets a context of
        // its own, drained only under the listing's lock.
        a.set_main_context(private_context());
        loaded = a;
        error.clear();
    });
    if (!loaded.init) return fail(Fault::Unsupported, "dlopen", error);
    return &loaded;
}

// GObject references, released at the end of scope.
template <typename T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* v) : p(v) {}
    ~Ref() {
        if (p) g_object_unref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    explicit operator bool() const { return p != nullptr; }
};

struct RoleName {
    AtspiRole role;
    const char* word;
};

// The roles a user acts on, in the words the model sees on every platform.
constexpr RoleName kRoles[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "button"},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "button"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "toggle"},
    {ATSPI_ROLE_CHECK_BOX, "check_box"},
    {ATSPI_ROLE_RADIO_BUTTON, "radio"},
    {ATSPI_ROLE_ENTRY, "text_field"},
    {ATSPI_ROLE_PASSWORD_TEXT, "text_field"},
    {ATSPI_ROLE_TEXT, "text_field"},
    {ATSPI_ROLE_COMBO_BOX, "combo_box"},
    {ATSPI_ROLE_SPIN_BUTTON, "spin_box"},
    {ATSPI_ROLE_SLIDER, "slider"},
    {ATSPI_ROLE_LINK, "link"},
    {ATSPI_ROLE_MENU_ITEM, "menu_item"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "menu_item"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "menu_item"},
    {ATSPI_ROLE_MENU, "menu"},
    {ATSPI_ROLE_PAGE_TAB, "tab"},
    {ATSPI_ROLE_LIST_ITEM, "list_item"},
    {ATSPI_ROLE_TREE_ITEM, "tree_item"},
    {ATSPI_ROLE_TABLE_CELL, "cell"},
};

std::optional<std::string_view> role_word(AtspiRole role) {
    for (const auto& r : kRoles)
        if (r.role == role) return r.word;
    return std::nullopt;
}

struct StateName {
    AtspiStateType state;
    const char* word;
};
constexpr StateName kStates[] = {
    {ATSPI_STATE_FOCUSED, "focused"},   {ATSPI_STATE_CHECKED, "checked"},   {ATSPI_STATE_SELECTED, "selected"},
    {ATSPI_STATE_EXPANDED, "expanded"}, {ATSPI_STATE_EDITABLE, "editable"},
};

std::string take_string(gchar* s) {
    std::string out = s ? utf8_lossy(s) : std::string();
    g_free(s);
    return out;
}

class Walker {
public:
    Walker(const Atspi& a, UiWindow& out, size_t limit) : m_a(a), m_out(out), m_limit(limit) {}

    void visit(AtspiAccessible* node, int depth) {
        if (++m_visited > kMaxVisited || depth > kMaxDepth) return;
        if (std::chrono::steady_clock::now() > m_deadline) {
            m_out.truncated = true;
            return;
        }
        Ref<AtspiStateSet> states(m_a.state_set(node));
        auto has = [&](AtspiStateType s) { return states && m_a.has_state(states.p, s); };
        // Hidden parts (another tab's page, a closed menu) are not on the screen to be clicked.
        if (depth > 0 && !has(ATSPI_STATE_SHOWING)) return;
        AtspiRole role = m_a.role(node, nullptr);
        auto word = role_word(role);
        bool is_text = role == ATSPI_ROLE_TEXT;
        if (word && (!is_text || has(ATSPI_STATE_EDITABLE))) add(node, *word, has);
        // Lists and tables that manage their descendants create them on request, one by one:
        // walking them would visit every row of a spreadsheet.
        if (has(ATSPI_STATE_MANAGES_DESCENDANTS)) return;
        int n = m_a.child_count(node, nullptr);
        for (int i = 0; i < n && m_visited <= kMaxVisited; ++i) {
            Ref<AtspiAccessible> child(m_a.child_at(node, i, nullptr));
            if (child) visit(child.p, depth + 1);
        }
    }

private:
    template <typename Has>
    void add(AtspiAccessible* node, std::string_view word, const Has& has) {
        Ref<AtspiComponent> component(m_a.component(node));
        if (!component) return;
        AtspiRect* r = m_a.extents(component.p, ATSPI_COORD_TYPE_SCREEN, nullptr);
        if (!r) return;
        ScreenRect rect{r->x, r->y, r->width, r->height};
        g_free(r);
        if (rect.empty()) return;
        if (m_out.elements.size() >= m_limit) {
            m_out.truncated = true;
            return;
        }
        UiElement e{std::string(word), take_string(m_a.name(node, nullptr)), {}, rect};
        for (const auto& s : kStates)
            if (has(s.state)) e.states.emplace_back(s.word);
        if (!has(ATSPI_STATE_ENABLED) && !has(ATSPI_STATE_SENSITIVE)) e.states.emplace_back("disabled");
        m_out.elements.push_back(std::move(e));
    }

    const Atspi& m_a;
    UiWindow& m_out;
    size_t m_limit;
    size_t m_visited = 0;
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + kWalkBudget;
};

struct Frame {
    AtspiAccessible* node;  // owned by the caller's list
    std::string title;
    unsigned long pid;
    bool active;
};

bool contains_text(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// A window the accessibility bus does not know (a program without the bridge, one that
// draws its own controls, or no bus at all) is still a window: it is listed without
// elements, from the X window list, and the caller reads its text instead.
Outcome<UiWindow> bare_window(const std::string& title, unsigned long own) {
    auto from = [](const TitledWindow& w) {
        UiWindow bare;
        bare.title = w.title;
        bare.pid = w.pid;
        bare.rect = w.rect;
        return bare;
    };
    if (title.empty()) {
        if (auto top = x11::foreground_window(own)) return from(*top);
        return fail(Fault::Empty, "window");
    }
    auto listed = list_titled_windows();
    if (!listed) return std::unexpected(listed.error());
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        if (it->pid != own && contains_text(it->title, title)) return from(*it);
    }
    return fail(Fault::Empty, "window", title);
}

Outcome<UiWindow> from_tree(const std::string& title, size_t limit) {
    auto opened = library();
    if (!opened) return std::unexpected(opened.error());
    const Atspi& a = **opened;
    // libatspi keeps one connection with caches of its own; callers take turns.
    static std::mutex serial;
    std::lock_guard lock(serial);
    drain_events();

    Ref<AtspiAccessible> desktop(a.desktop(0));
    if (!desktop) return fail(Fault::NoService, "atspi_get_desktop");
    GError* error = nullptr;
    int apps = a.child_count(desktop.p, &error);
    if (error) {
        std::string why = error->message ? error->message : "";
        g_error_free(error);
        return fail(Fault::NoService, "atspi_accessible_get_child_count", why);
    }

    const unsigned long own = unsigned(::getpid());
    std::vector<std::unique_ptr<Ref<AtspiAccessible>>> held;
    std::vector<Frame> frames;
    for (int i = 0; i < apps; ++i) {
        auto app = std::make_unique<Ref<AtspiAccessible>>(a.child_at(desktop.p, i, nullptr));
        if (!*app) continue;
        unsigned long pid = a.process_id(app->p, nullptr);
        if (pid == own) continue;
        int windows = a.child_count(app->p, nullptr);
        for (int j = 0; j < windows; ++j) {
            auto win = std::make_unique<Ref<AtspiAccessible>>(a.child_at(app->p, j, nullptr));
            if (!*win) continue;
            Ref<AtspiStateSet> states(a.state_set(win->p));
            if (!states || !a.has_state(states.p, ATSPI_STATE_SHOWING)) continue;
            frames.push_back(
                {win->p, take_string(a.name(win->p, nullptr)), pid, bool(a.has_state(states.p, ATSPI_STATE_ACTIVE))});
            held.push_back(std::move(win));
        }
        held.push_back(std::move(app));
    }

    const Frame* chosen = nullptr;
    if (!title.empty()) {
        for (const auto& f : frames)
            if (contains_text(f.title, title) && !chosen) chosen = &f;
    } else if (auto top = x11::foreground_window(own)) {
        // The display says which window is in front; the tree says what is in it. Of that
        // program's frames the one with its title, else the one it calls active, else its first.
        // When the program is not on the bus, no frame is chosen and the window is listed
        // without elements.
        for (const auto& f : frames) {
            if (f.pid != top->pid) continue;
            if (!chosen || f.title == top->title || (f.active && chosen->title != top->title)) chosen = &f;
        }
    }
    if (!chosen) return fail(Fault::Empty, "window", title);

    UiWindow out;
    out.title = chosen->title;
    out.pid = chosen->pid;
    if (Ref<AtspiComponent> component(a.component(chosen->node)); component) {
        if (AtspiRect* r = a.extents(component.p, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            out.rect = {r->x, r->y, r->width, r->height};
            g_free(r);
        }
    }
    Walker(a, out, limit).visit(chosen->node, 0);
    return out;
}

}  // namespace

Outcome<UiWindow> list_window_elements(const std::string& title, size_t limit) {
    if (!getenv("DISPLAY")) return fail(Fault::NoDisplay, "DISPLAY");
    auto tree = from_tree(title, limit);
    if (tree) return tree;
    auto fault = tree.error().fault;
    if (fault != Fault::Empty && fault != Fault::NoService && fault != Fault::Unsupported) return tree;
    return bare_window(title, unsigned(::getpid()));
}

}  // namespace qv::platform
