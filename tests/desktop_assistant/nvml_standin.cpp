// A stand-in of the NVIDIA management library for the system report's GPU section: the C
// functions the report calls, answering for three device indexes (index 1 has no handle, device 2
// fails its name and temperature queries). QM_NVML_STANDIN=fail-init fails the initialisation,
// =no-devices reports none; QM_NVML_STANDIN_LOG names a file that gets a line per init and
// shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Device {
  int index;
};
Device devices[3] = {{0}, {1}, {2}};

const char* mode() {
  const char* m = std::getenv("QM_NVML_STANDIN");
  return m ? m : "";
}

void log(const char* what) {
  if (const char* path = std::getenv("QM_NVML_STANDIN_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", what);
      std::fclose(f);
    }
  }
}

int copy(char* out, unsigned size, const char* text) {
  if (std::strlen(text) + 1 > size) return 7;  // insufficient size
  std::strcpy(out, text);
  return 0;
}

}  // namespace

extern "C" {

struct nvmlUtilization_t {
  unsigned gpu, memory;
};
struct nvmlMemory_t {
  unsigned long long total, free, used;
};

int nvmlInit_v2() {
  log("init");
  return std::strcmp(mode(), "fail-init") == 0 ? 999 : 0;
}
int nvmlShutdown() {
  log("shutdown");
  return 0;
}
int nvmlSystemGetDriverVersion(char* out, unsigned size) { return copy(out, size, "550.54.14"); }
int nvmlDeviceGetCount_v2(unsigned* count) {
  *count = std::strcmp(mode(), "no-devices") == 0 ? 0 : 3;
  return 0;
}
int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** handle) {
  if (index == 1 || index > 2) return 2;
  *handle = &devices[index];
  return 0;
}
int nvmlDeviceGetName(void* handle, char* out, unsigned size) {
  return static_cast<Device*>(handle)->index == 0 ? copy(out, size, "Stand-in GPU 0") : 3;
}
int nvmlDeviceGetUtilizationRates(void* handle, nvmlUtilization_t* u) {
  const bool first = static_cast<Device*>(handle)->index == 0;
  *u = {first ? 37u : 5u, first ? 12u : 1u};
  return 0;
}
int nvmlDeviceGetMemoryInfo(void* handle, nvmlMemory_t* m) {
  const unsigned long long gib = 1ull << 30;
  *m = static_cast<Device*>(handle)->index == 0 ? nvmlMemory_t{8 * gib, 7 * gib, gib} : nvmlMemory_t{4 * gib, 4 * gib, 0};
  return 0;
}
int nvmlDeviceGetTemperature(void* handle, int sensor, unsigned* celsius) {
  if (sensor != 0 || static_cast<Device*>(handle)->index != 0) return 3;
  *celsius = 54;
  return 0;
}
}
