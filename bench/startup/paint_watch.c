// Starts a program and watches a rectangle of the X screen from outside: prints the child's pid,
// the time from exec to the first frame with page content (at least three distinct colours in the
// rectangle: the black root and a window's flat background are two) and the time of the last
// change in it before it stays still for the settle time ("visually complete").
// Usage: paint_watch <x> <y> <width> <height> <settle ms> <timeout ms> program [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static const useconds_t kPollUs = 10000;

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  const int x = atoi(argv[1]), y = atoi(argv[2]), width = atoi(argv[3]), height = atoi(argv[4]);
  const double settleMs = atof(argv[5]), timeoutMs = atof(argv[6]);
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  Window root = DefaultRootWindow(display);
  XWindowAttributes screen;
  XGetWindowAttributes(display, root, &screen);
  // Shared memory: a full-screen grab every few ms must not load the machine it measures.
  XShmSegmentInfo shm;
  XImage* image = XShmCreateImage(display, screen.visual, screen.depth, ZPixmap, NULL, &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * image->height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(display, &shm);
  shmctl(shm.shmid, IPC_RMID, NULL);

  const double start = nowMs();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  double firstContent = -1, lastChange = -1;
  uint64_t previous = 0;
  for (;;) {
    const double at = nowMs() - start;
    XShmGetImage(display, root, image, x, y, AllPlanes);
    uint64_t hash = 1469598103934665603ull;
    uint32_t colours[3];
    int distinct = 0;
    const uint32_t* pixels = (const uint32_t*)image->data;
    const size_t count = (size_t)image->bytes_per_line / 4 * image->height;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t pixel = pixels[i] & 0xffffff;
      hash = (hash ^ pixel) * 1099511628211ull;
      if (distinct < 3) {
        int seen = 0;
        for (int k = 0; k < distinct; ++k) seen |= colours[k] == pixel;
        if (!seen) colours[distinct++] = pixel;
      }
    }
    if (hash != previous) lastChange = at;
    previous = hash;
    if (firstContent < 0 && distinct >= 3) firstContent = at;
    if (firstContent >= 0 && at - lastChange >= settleMs) break;
    if (at >= timeoutMs) break;
    usleep(kPollUs);
  }
  printf("%d %.0f %.0f\n", (int)child, firstContent, lastChange);
  return firstContent < 0 ? 1 : 0;
}
