// Preloaded into a window program by first_paint.py: at the first picture the program sends to
// the X server (xcb_shm_put_image, or xcb_put_image where shared memory is not used), writes
// CLOCK_MONOTONIC in nanoseconds and the process's CPU time so far (user + system, in
// nanoseconds) and the drawable as a line of three decimal numbers to the descriptor that
// KV_FIRST_PAINT_FD names, once, then passes the call on. Where KV_FIRST_PAINT_STOP is set, the
// process then stops itself (SIGSTOP) with the picture sent, so that a screenshot of the
// drawable shows the first frame and nothing later.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The library's own function `name`. The platform plugin loads libxcb and libxcb-shm with local
// scope, where RTLD_NEXT does not look: then from the loaded library itself.
static void* Next(const char* library, const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f) return f;
    void* lib = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return lib ? dlsym(lib, name) : NULL;
}

// Whether this call is the first put.
static int Mark(xcb_drawable_t drawable) {
    static int marked;
    if (marked) return 0;
    marked = 1;
    struct timespec ts, cpu;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const char* fd = getenv("KV_FIRST_PAINT_FD");
    if (!fd) return 1;
    char line[96];
    const int n = snprintf(
        line, sizeof line, "%lld %lld %lu\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec,
        (long long)cpu.tv_sec * 1000000000LL + cpu.tv_nsec, (unsigned long)drawable);
    const ssize_t written = write(atoi(fd), line, (size_t)n);
    (void)written;  // the script reports a program that never wrote its line
    return 1;
}

static void StopIfAsked(xcb_connection_t* c) {
    if (!getenv("KV_FIRST_PAINT_STOP")) return;
    // A round trip: the server has the picture before the process stops.
    typedef xcb_get_input_focus_cookie_t (*Ask)(xcb_connection_t*);
    typedef xcb_get_input_focus_reply_t* (*Reply)(xcb_connection_t*, xcb_get_input_focus_cookie_t,
                                                  xcb_generic_error_t**);
    const Ask ask = (Ask)Next("libxcb.so.1", "xcb_get_input_focus");
    const Reply reply = (Reply)Next("libxcb.so.1", "xcb_get_input_focus_reply");
    if (ask && reply) free(reply(c, ask(c), NULL));
    raise(SIGSTOP);
}

typedef xcb_void_cookie_t (*ShmPutImage)(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t,
                                         uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                         int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t,
                                         uint32_t);

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                    uint16_t total_width, uint16_t total_height, uint16_t src_x,
                                    uint16_t src_y, uint16_t src_width, uint16_t src_height,
                                    int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                                    uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    const int first = Mark(drawable);
    static ShmPutImage next;
    if (!next) next = (ShmPutImage)Next("libxcb-shm.so.0", "xcb_shm_put_image");
    const xcb_void_cookie_t cookie =
        next(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
             dst_y, depth, format, send_event, shmseg, offset);
    if (first) StopIfAsked(c);
    return cookie;
}

typedef xcb_void_cookie_t (*PutImage)(xcb_connection_t*, uint8_t, xcb_drawable_t, xcb_gcontext_t,
                                      uint16_t, uint16_t, int16_t, int16_t, uint8_t, uint8_t,
                                      uint32_t, const uint8_t*);

xcb_void_cookie_t xcb_put_image(xcb_connection_t* c, uint8_t format, xcb_drawable_t drawable,
                                xcb_gcontext_t gc, uint16_t width, uint16_t height, int16_t dst_x,
                                int16_t dst_y, uint8_t left_pad, uint8_t depth, uint32_t data_len,
                                const uint8_t* data) {
    const int first = Mark(drawable);
    static PutImage next;
    if (!next) next = (PutImage)Next("libxcb.so.1", "xcb_put_image");
    const xcb_void_cookie_t cookie =
        next(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
    if (first) StopIfAsked(c);
    return cookie;
}
