// Waits until a top-level window with the given title shows painted content (a band
// across its middle is no longer one colour) and prints that moment as CLOCK_MONOTONIC
// nanoseconds, the clock Node's process.hrtime uses. Exits 1 when no such window was shown
// within a minute, 3 when one was shown but never painted, 2 without a display, and with
// --view 4 when the first painted frame was never replaced.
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

// The band across the middle of the window that both checks look at.
static XImage* band(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 100 || a.height < 300) return NULL;
    return XGetImage(d, w, 20, a.height / 2 - 120, (unsigned)a.width - 40, 240, AllPlanes, ZPixmap);
}

static int painted(XImage* img) {
    unsigned long first = XGetPixel(img, 0, 0);
    int differing = 0;
    for (int y = 0; y < img->height; y += 2)
        for (int x = 0; x < img->width; x += 2)
            if (XGetPixel(img, x, y) != first) differing++;
    return differing > 40;
}

// Whether more than one in a hundred sampled pixels differ from the first painted frame: the
// start-up frame has been replaced by the application's view.
static int replaced(XImage* first, XImage* now) {
    if (first->width != now->width || first->height != now->height) return 1;
    int differing = 0, sampled = 0;
    for (int y = 0; y < now->height; y += 2)
        for (int x = 0; x < now->width; x += 2, sampled++)
            if (XGetPixel(now, x, y) != XGetPixel(first, x, y)) differing++;
    return differing * 100 > sampled;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: first_paint TITLE [--view]\n");
        return 2;
    }
    // With --view, a second line gives the moment the first painted frame was replaced.
    int view = argc > 2 && strcmp(argv[2], "--view") == 0;
    Display* d = XOpenDisplay(NULL);
    if (!d) return 2;
    XSetErrorHandler(ignore_errors);
    long long deadline = now_ns() + 60LL * 1000000000LL;
    int seen = 0;
    XImage* first = NULL;
    while (now_ns() < deadline) {
        Window w = find_window(d, argv[1]);
        seen |= w != 0;
        XImage* img = w ? band(d, w) : NULL;
        if (img && !first && painted(img)) {
            printf("%lld\n", now_ns());
            fflush(stdout);
            if (!view) return 0;
            first = img;
            img = NULL;
        } else if (img && first && replaced(first, img)) {
            printf("%lld\n", now_ns());
            return 0;
        }
        if (img) XDestroyImage(img);
        usleep(3000);
    }
    // Tells the caller which of the three never happened.
    return first ? 4 : seen ? 3 : 1;
}
