// Waits until a top-level window with the given title shows painted content (a band
// across its middle is no longer one colour) and prints that moment as CLOCK_MONOTONIC
// nanoseconds, the clock Node's process.hrtime uses. Exits 1 when no such window was shown
// within a minute, 3 when one was shown but never painted, 2 without a display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static Window find_window(Display* d, const char* title) {
    Window root = DefaultRootWindow(d), parent, *children = NULL, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char* name = NULL;
        XWindowAttributes a;
        if (XFetchName(d, children[i], &name) && name && strcmp(name, title) == 0 &&
            XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

static int painted(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 100 || a.height < 300) return 0;
    XImage* img = XGetImage(d, w, 20, a.height / 2 - 120, (unsigned)a.width - 40, 240, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long first = XGetPixel(img, 0, 0);
    int differing = 0;
    for (int y = 0; y < img->height; y += 2)
        for (int x = 0; x < img->width; x += 2)
            if (XGetPixel(img, x, y) != first) differing++;
    XDestroyImage(img);
    return differing > 40;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: first_paint TITLE\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) return 2;
    XSetErrorHandler(ignore_errors);
    long long deadline = now_ns() + 60LL * 1000000000LL;
    int seen = 0;
    while (now_ns() < deadline) {
        Window w = find_window(d, argv[1]);
        seen |= w != 0;
        if (w && painted(d, w)) {
            printf("%lld\n", now_ns());
            return 0;
        }
        usleep(3000);
    }
    // Tells the caller which of the two never happened.
    return seen ? 3 : 1;
}
