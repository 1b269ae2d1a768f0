// What a hostile page or picture costs against an honest one of the same
// size: a page whose one element has 160,000 attributes (parsed as the
// update engine parses pages), and a progressive JPEG of 50,000 scans
// (decoded as pictures are). Prints each time and the ratio hostile/honest;
// the goal is a ratio of at most 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "platform/imaging/Imaging.h"
#include "tests/support/ImagingTestFiles.h"
#include "update/tidy/TidyDocument.h"

namespace {

// The shortest of a few runs (at least one, more while they take under a second).
double Seconds(const std::function<void()>& run) {
  double best = 0;
  double total = 0;
  for (int i = 0; i < 5 && (i == 0 || total < 1.0); ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = i == 0 ? s : std::min(best, s);
    total += s;
  }
  return best;
}

void Report(const char* what, std::size_t hostileBytes, double hostile, std::size_t honestBytes, double honest) {
  std::printf("%s\n  hostile %9zu bytes %9.3f s\n  honest  %9zu bytes %9.3f s\n  ratio   %9.2f (goal <= 3)\n", what,
              hostileBytes, hostile, honestBytes, honest, hostile / honest);
  std::fflush(stdout);
}

void Markup(int attributes) {
  std::string hostile = "<html><body><div";
  for (int i = 0; i < attributes; ++i) hostile += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  hostile += ">x</div></body></html>";
  std::string honest = "<html><body>";
  for (int i = 0; honest.size() + 30 < hostile.size(); ++i)
    honest += "<p class=\"c\" id=\"p" + std::to_string(i) + "\">word</p>";
  honest += "</body></html>";
  auto parse = [](const std::string& text) {
    return [&text] {
      Tidy::Document document;
      if (!document.ParseUtf8(text, false)) std::printf("  parse failed\n");
    };
  };
  const double h = Seconds(parse(hostile));
  const double o = Seconds(parse(honest));
  char what[96];
  std::snprintf(what, sizeof what, "HTML page, one element of %d attributes", attributes);
  Report(what, hostile.size(), h, honest.size(), o);
}

void Scans(int scans, int width, int height) {
  const std::string hostile = imgtest::RepeatedScansJpeg(width, height, scans);
  // A photo-like picture of the same size in libjpeg's own progression.
  imgtest::Pixels px(static_cast<std::size_t>(width) * height);
  std::mt19937 rng(5);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned n = rng() % 64;
      unsigned r = (x * 255 / width + n) & 0xFF, g = (y * 255 / height + n) & 0xFF, b = (x + y + n) & 0xFF;
      px[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  const std::string honest = imgtest::Jpeg(width, height, px, 95, true);
  auto decode = [](const std::string& bytes) {
    return [&bytes] {
      plat::DecodedImage image;
      plat::DecodeImage(bytes.data(), bytes.size(), image);
    };
  };
  const double h = Seconds(decode(hostile));
  const double o = Seconds(decode(honest));
  char what[96];
  std::snprintf(what, sizeof what, "JPEG %dx%d, %d scans against 10", width, height, scans);
  Report(what, hostile.size(), h, honest.size(), o);
}

}  // namespace

int main(int argc, char** argv) {
  // "markup" or "jpeg" runs one of the two.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "markup") Markup(160000);
  if (only.empty() || only == "jpeg") Scans(50000, 1024, 1024);
  return 0;
}
