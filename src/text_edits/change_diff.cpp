#include "text_edits/change_diff.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quillmere::text_edits {

namespace {

constexpr std::size_t kContext = 3;
// Past this many changed lines the shortest script is not looked for (its cost grows with the
// square of the changes).
constexpr std::ptrdiff_t kMaxEditDistance = 1000;
constexpr std::ptrdiff_t kComparisonBudget = 20'000'000;

// Lines with their endings; the last one may have none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    else ++end;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

enum class Op { Keep, Remove, Add };
struct Step {
  Op op;
  std::size_t line;  // index in the old lines for Keep and Remove, in the new lines for Add
};

// Myers' greedy shortest edit script over a[lo_a, hi_a) and b[lo_b, hi_b); false when the
// distance passes the bound.
bool shortest_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                     std::size_t lo_a, std::size_t hi_a, std::size_t lo_b, std::size_t hi_b, std::vector<Step>& out) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(hi_a - lo_a);
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(hi_b - lo_b);
  // Each step of the search may compare every line once: long texts get fewer steps.
  const std::ptrdiff_t budget = std::max<std::ptrdiff_t>(16, kComparisonBudget / std::max<std::ptrdiff_t>(1, n + m));
  const std::ptrdiff_t max = std::min({n + m, kMaxEditDistance, budget});
  const std::ptrdiff_t offset = max + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  // The frontier after each step d, diagonals -d..d only (index k + d).
  std::vector<std::vector<std::ptrdiff_t>> trace;
  const auto eq = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
    return a[lo_a + static_cast<std::size_t>(x)] == b[lo_b + static_cast<std::size_t>(y)];
  };
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t d = 0; d <= max && found < 0; ++d) {
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x;
      if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) x = v[offset + k + 1];
      else x = v[offset + k - 1] + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && eq(x, y)) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
  }
  if (found < 0) return false;
  // Walk back from the end through the saved frontiers.
  std::vector<Step> rev;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = found; d > 0; --d) {
    const std::vector<std::ptrdiff_t>& prev = trace[static_cast<std::size_t>(d - 1)];
    const auto at = [&](std::ptrdiff_t k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
    const std::ptrdiff_t k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const std::ptrdiff_t pk = down ? k + 1 : k - 1;
    const std::ptrdiff_t px = at(pk);
    const std::ptrdiff_t py = px - pk;
    while (x > (down ? px : px + 1) && y > (down ? py + 1 : py)) {
      --x, --y;
      rev.push_back({Op::Keep, lo_a + static_cast<std::size_t>(x)});
    }
    if (down) rev.push_back({Op::Add, lo_b + static_cast<std::size_t>(--y)});
    else rev.push_back({Op::Remove, lo_a + static_cast<std::size_t>(--x)});
  }
  while (x > 0 && y > 0) {
    --x, --y;
    rev.push_back({Op::Keep, lo_a + static_cast<std::size_t>(x)});
  }
  out.insert(out.end(), rev.rbegin(), rev.rend());
  return true;
}

std::vector<Step> diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<Step> steps;
  for (std::size_t i = 0; i < head; ++i) steps.push_back({Op::Keep, i});
  if (!shortest_script(a, b, head, a.size() - tail, head, b.size() - tail, steps)) {
    for (std::size_t i = head; i < a.size() - tail; ++i) steps.push_back({Op::Remove, i});
    for (std::size_t i = head; i < b.size() - tail; ++i) steps.push_back({Op::Add, i});
  }
  for (std::size_t i = a.size() - tail; i < a.size(); ++i) steps.push_back({Op::Keep, i});
  return steps;
}

void put_line(std::string& out, char sign, std::string_view line) {
  out += sign;
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

std::string range(std::size_t start, std::size_t count) {
  // An empty side names the line before it, as diff tools do.
  if (count == 0) return fmt::format("{},0", start);
  if (count == 1) return fmt::format("{}", start + 1);
  return fmt::format("{},{}", start + 1, count);
}

}  // namespace

std::string change_diff(std::string_view path, std::string_view before, std::string_view after, bool before_existed) {
  if (before == after && before_existed) return {};
  const auto a = split_lines(before);
  const auto b = split_lines(after);
  const std::vector<Step> steps = diff_lines(a, b);

  std::string out = before_existed ? fmt::format("--- a/{}\n", path) : std::string("--- /dev/null\n");
  out += fmt::format("+++ b/{}\n", path);
  // Positions in both texts before each step, to name the hunks.
  std::vector<std::size_t> pos_a(steps.size() + 1), pos_b(steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    pos_a[i + 1] = pos_a[i] + (steps[i].op != Op::Add ? 1 : 0);
    pos_b[i + 1] = pos_b[i] + (steps[i].op != Op::Remove ? 1 : 0);
  }
  std::size_t i = 0;
  while (i < steps.size()) {
    if (steps[i].op == Op::Keep) {
      ++i;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after the last change
    // that is no more than 2*kContext kept lines away from the one before it.
    const std::size_t first = i >= kContext ? i - kContext : 0;
    std::size_t last = i;  // one past the last change
    std::size_t j = i;
    while (j < steps.size()) {
      if (steps[j].op != Op::Keep) {
        last = ++j;
        continue;
      }
      std::size_t run = j;
      while (run < steps.size() && steps[run].op == Op::Keep) ++run;
      if (run == steps.size() || run - j > 2 * kContext) break;
      j = run;
    }
    const std::size_t end = std::min(steps.size(), last + kContext);
    out += fmt::format("@@ -{} +{} @@\n", range(pos_a[first], pos_a[end] - pos_a[first]),
                       range(pos_b[first], pos_b[end] - pos_b[first]));
    for (std::size_t s = first; s < end; ++s) {
      const Step& st = steps[s];
      if (st.op == Op::Keep) put_line(out, ' ', a[st.line]);
      else if (st.op == Op::Remove) put_line(out, '-', a[st.line]);
      else put_line(out, '+', b[st.line]);
    }
    i = end;
  }
  return out;
}

std::string change_diff_for_card(std::string_view path, std::string_view before, std::string_view after,
                                 bool before_existed, std::size_t limit) {
  std::string diff = change_diff(path, before, after, before_existed);
  if (diff.size() <= limit) return diff;
  std::size_t cut = diff.rfind('\n', limit);
  cut = cut == std::string::npos ? 0 : cut + 1;
  const std::size_t left_out = diff.size() - cut;
  diff.resize(cut);
  diff += fmt::format("[{} more bytes of the diff not shown]\n", left_out);
  return diff;
}

}  // namespace quillmere::text_edits
