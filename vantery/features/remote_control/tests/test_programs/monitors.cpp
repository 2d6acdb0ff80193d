// Splits a one-output X screen into monitors, as a desktop with two or more monitors has them:
// the first named is the primary one and takes the screen's output, the others are monitors of
// their own. The server keeps them while this client stays connected. When its input ends it
// deletes them, which running apps are told of (they were not of monitors dropped with a
// killed client).
// Usage: monitors name x y width height [name x y width height ...]
// Prints "monitor <name> <atom> x y width height" for each monitor the server then lists, and
// "ready".

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 6 || (argc - 1) % 5 != 0) return 2;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 3;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) ||
        major * 100 + minor < 105) {
        std::fprintf(stderr, "the server has no RandR 1.5 monitors\n");
        return 4;
    }
    const Window root = DefaultRootWindow(d);
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(d, root);
    if (!resources || resources->noutput < 1) return 5;
    for (int i = 1; i < argc; i += 5) {
        const bool first = i == 1;
        // The output's own monitor goes once another monitor holds the output.
        XRRMonitorInfo *m = XRRAllocateMonitor(d, first ? 1 : 0);
        if (first) m->outputs[0] = resources->outputs[0];
        m->name = XInternAtom(d, argv[i], False);
        m->primary = first;
        m->automatic = False;
        m->x = std::atoi(argv[i + 1]);
        m->y = std::atoi(argv[i + 2]);
        m->width = std::atoi(argv[i + 3]);
        m->height = std::atoi(argv[i + 4]);
        // About 96 dots an inch.
        m->mwidth = m->width * 254 / 960;
        m->mheight = m->height * 254 / 960;
        XRRSetMonitor(d, root, m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(resources);
    XSync(d, False);
    int count = 0;
    XRRMonitorInfo *listed = XRRGetMonitors(d, root, True, &count);
    for (int i = 0; i < count; ++i) {
        char *name = XGetAtomName(d, listed[i].name);
        std::printf("monitor %s %lu %d %d %d %d\n", name ? name : "?", listed[i].name, listed[i].x, listed[i].y,
                    listed[i].width, listed[i].height);
        if (name) XFree(name);
    }
    if (listed) XRRFreeMonitors(listed);
    std::printf("ready\n");
    std::fflush(stdout);
    char c = 0;
    while (read(0, &c, 1) == 1) {
    }
    for (int i = 1; i < argc; i += 5) XRRDeleteMonitor(d, root, XInternAtom(d, argv[i], False));
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
