// Task and calendar input from the page and from agents: a recurrence rule must be refused in
// words or expand to ordered occurrences inside the window asked for; requests and stored
// columns must read or be refused without fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/codec.h"
#include "task_manager/event_records.h"
#include "task_manager/recurrence.h"
#include "task_manager/requests.h"

using namespace quillmere;
using namespace quillmere::task_manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      static const LocalZone zone = *LocalZone::named("Europe/Berlin");
      auto rule = parse_recurrence_rule(in);
      if (!rule) break;
      const std::int64_t start = 1'700'000'000;
      const std::int64_t from = start + 86400 * 30, to = from + 86400 * 365;
      const auto keys = occurrence_keys(*rule, start, from, to, zone);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] < from || keys[i] > to || (i > 0 && keys[i] <= keys[i - 1])) std::abort();
      }
      break;
    }
    case 1: (void)codec::decode_text<NewTask>(in); break;
    case 2: (void)codec::decode_text<TaskPatch>(in); break;
    case 3: (void)codec::decode_text<NewEvent>(in); (void)codec::decode_text<EventPatch>(in); break;
    default: (void)codec::decode_text<std::vector<TaskAssignment>>(in); (void)codec::decode_text<NotifyPolicy>(in); break;
  }
  return 0;
}
