/*
 * Resizes a picture with a Lanczos filter applied to each axis in turn. For each axis, taps_for
 * works out which source samples feed an output position and with what weight; run then filters
 * rows into a float buffer and columns from that buffer into the result. Rounding happens once, at
 * the very end, so the first pass loses no precision to integers. The public function sizes the
 * output and picks the sample type from the depth.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "thumbnails/picture.h"

namespace quillmere::thumbnails {

namespace {

constexpr double kRadius = 3.0;

double sinc(double x) {
  // The limit at zero, where the formula below would divide zero by zero.
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}

double lanczos3(double x) { return std::abs(x) < kRadius ? sinc(x) * sinc(x / kRadius) : 0.0; }

// For each output position along one axis: the first source position it reads and its weights
// (normalised to sum 1), all weights of all positions in one array.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // Where each position's weights begin in the shared array; needed because positions near an edge
  // have fewer weights than those in the middle.
  std::vector<std::size_t> offset;
  std::vector<float> weights;
};

Taps taps_for(std::uint32_t source_size, std::uint32_t target_size) {
  Taps t;
  t.first.resize(target_size);
  t.count.resize(target_size);
  t.offset.resize(target_size);
  const double ratio = double(source_size) / double(target_size);
  // Shrinking widens the filter so every source sample contributes.
  const double scale = std::max(ratio, 1.0);
  const double support = kRadius * scale;
  std::vector<double> w;
  for (std::uint32_t out = 0; out < target_size; ++out) {
    // Samples sit at pixel centres, hence the halves. Going from 100 to 50, position 10 has its
    // centre at 10.5 * 2 = 21 and a support of 6, so it reads samples 15 up to but not including
    // 27, twelve in all.
    const double center = (out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
    const auto right = static_cast<std::int64_t>(std::min(double(source_size), std::ceil(center + support)));
    w.clear();
    double sum = 0.0;
    for (std::int64_t i = left; i < right; ++i) {
      const double v = lanczos3((double(i) + 0.5 - center) / scale);
      w.push_back(v);
      sum += v;
    }
    if (w.empty() || sum == 0.0) {  // cannot happen for sizes >= 1, but never divide by zero
      w.assign(1, 1.0);
      sum = 1.0;
    }
    t.first[out] = static_cast<std::uint32_t>(left);
    t.count[out] = static_cast<std::uint32_t>(w.size());
    t.offset[out] = t.weights.size();
    // Dividing by the sum makes up for taps cut off at the edges, so a flat area keeps its value
    // there.
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return t;
}

// Sample must match the depth of both pictures, and there can be at most four channels, the size
// of the accumulator below.
template <class Sample>
void run(const Picture& src, Picture& dst) {
  const std::size_t ch = src.channels;
  const std::uint32_t sw = src.width, sh = src.height, dw = dst.width, dh = dst.height;
  const float max_value = sizeof(Sample) == 1 ? 255.0f : 65535.0f;
  const Taps across = taps_for(sw, dw);
  const Taps down = taps_for(sh, dh);

  // Across first: the narrower intermediate makes the second pass cheap.
  std::vector<float> mid(std::size_t(dw) * sh * ch);
  std::vector<float> row(std::size_t(sw) * ch);
  const auto* samples = reinterpret_cast<const Sample*>(src.bytes.data());
  for (std::uint32_t y = 0; y < sh; ++y) {
    const Sample* in = samples + std::size_t(y) * sw * ch;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(in[i]);
    float* out = mid.data() + std::size_t(y) * dw * ch;
    for (std::uint32_t x = 0; x < dw; ++x) {
      const float* w = across.weights.data() + across.offset[x];
      const float* r = row.data() + std::size_t(across.first[x]) * ch;
      const std::uint32_t n = across.count[x];
      float acc[4] = {0, 0, 0, 0};
      if (ch == 3) {
        for (std::uint32_t k = 0; k < n; ++k, r += 3) {
          acc[0] += w[k] * r[0];
          acc[1] += w[k] * r[1];
          acc[2] += w[k] * r[2];
        }
      } else {
        for (std::uint32_t k = 0; k < n; ++k, r += ch)
          for (std::size_t c = 0; c < ch; ++c) acc[c] += w[k] * r[c];
      }
      for (std::size_t c = 0; c < ch; ++c) out[std::size_t(x) * ch + c] = acc[c];
    }
  }

  auto* result = reinterpret_cast<Sample*>(dst.bytes.data());
  const std::size_t line = std::size_t(dw) * ch;
  std::vector<float> acc(line);
  // Adds whole weighted rows instead of walking down columns, so memory is read in order.
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = down.weights.data() + down.offset[y];
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const float* in = mid.data() + std::size_t(down.first[y] + k) * line;
      const float wk = w[k];
      for (std::size_t i = 0; i < line; ++i) acc[i] += wk * in[i];
    }
    Sample* out = result + std::size_t(y) * line;
    // The filter has negative lobes, so sums can leave the range: for 8 bits, 260.4 becomes 255
    // and -3.2 becomes 0. Clamping must precede the cast, as converting an out-of-range float to
    // an integer is undefined.
    for (std::size_t i = 0; i < line; ++i) out[i] = static_cast<Sample>(std::clamp(std::round(acc[i]), 0.0f, max_value));
  }
}

}  // namespace

Picture resample_lanczos3(const Picture& source, std::uint32_t width, std::uint32_t height) {
  Picture out;
  // taps_for divides by the target size, so zero is raised to one.
  out.width = std::max<std::uint32_t>(width, 1);
  out.height = std::max<std::uint32_t>(height, 1);
  out.channels = source.channels;
  out.depth = source.depth;
  out.bytes.assign(out.row_bytes() * out.height, 0);
  // With no source samples, taps_for would fall back to one tap on a sample that does not exist;
  // the zeroed picture is returned instead.
  if (source.width == 0 || source.height == 0) return out;
  if (source.depth == 16) {
    run<std::uint16_t>(source, out);
  } else {
    run<std::uint8_t>(source, out);
  }
  return out;
}

}  // namespace quillmere::thumbnails
