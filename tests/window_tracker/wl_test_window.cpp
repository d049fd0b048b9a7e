// A small Wayland application for the tests: one xdg-shell toplevel with the title and app id
// given as arguments, a plain 120x80 buffer in shared memory, "mapped" printed once the compositor
// configured it and the first buffer is committed. It runs until it is ended.
//   wl_test_window <title> <app id>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace {

// Binds the globals the compositor announces, gives a surface the toplevel role and commits it
// without a buffer. The compositor answers with a configure event, and on_configure acknowledges
// it, attaches the pixels and reports on standard output. App is the state the callbacks share:
// the registry listener fills in the globals, main adds the surface, and mapped keeps the first
// buffer from being attached twice. Everything runs on one thread, inside the roundtrip or the
// dispatch loop of main.
struct App {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_surface* surface = nullptr;
  bool mapped = false;
};

// A compositor may take a client that leaves its pings unanswered for hung.
void on_ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWmListener = {on_ping};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* app = static_cast<App*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    app->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    app->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    app->wm = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(app->wm, &kWmListener, app);
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Each pixel takes 4 bytes, so a row is 120 * 4 = 480 bytes and the whole buffer 480 * 80 = 38400.
wl_buffer* make_buffer(wl_shm* shm) {
  const int width = 120, height = 80, stride = width * 4, size = stride * height;
  const int fd = memfd_create("qm-test-window", 0);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  std::memset(pixels, 0x80, size);
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor for
  // sending, so both can be given up here.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

void on_configure(void* data, xdg_surface* surface, uint32_t serial) {
  auto* app = static_cast<App*>(data);
  xdg_surface_ack_configure(surface, serial);
  // Later configures, such as a change of focus, are only acknowledged; the line is printed once.
  if (app->mapped) return;
  wl_surface_attach(app->surface, make_buffer(app->shm), 0, 0);
  wl_surface_commit(app->surface);
  app->mapped = true;
  std::printf("mapped\n");
  // Into a pipe, stdout is block-buffered: without the flush a waiting test would not see the
  // line.
  std::fflush(stdout);
}
const xdg_surface_listener kSurfaceListener = {on_configure};

void on_toplevel_configure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void on_toplevel_close(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevelListener = {on_toplevel_configure, on_toplevel_close};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return 1;
  App app;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &app);
  wl_display_roundtrip(display);
  if (!app.compositor || !app.shm || !app.wm) return 1;
  app.surface = wl_compositor_create_surface(app.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(app.wm, app.surface);
  xdg_surface_add_listener(surface, &kSurfaceListener, &app);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &app);
  xdg_toplevel_set_title(toplevel, argv[1]);
  xdg_toplevel_set_app_id(toplevel, argv[2]);
  // xdg-shell wants this first commit without a buffer; the configure event comes in answer to it.
  wl_surface_commit(app.surface);
  // Dispatching blocks for events and returns -1 once the connection is lost, which ends the
  // program.
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
