// The text-enhancing binarizer: jobs with their parameters, and a Sauvola threshold
//   T = m (1 + k (s / R - 1))
// over the window the parameters give (m, s: the window's mean and deviation; R: range1 + range2).
// Samples at or above the white limit are light, at or below the black limit dark. The result
// has a set bit for every light sample (the caller inverts it).
#include <windows.h>

#include <cmath>
#include <map>
#include <mutex>

#include "filter_engines.h"
#include "local_binarize.h"

namespace {

struct Job {
  bool hasParameters = false;
  TRSL_PARAMETERS parameters{};
};

std::mutex g_lock;
std::map<int32_t, Job> g_jobs;
int32_t g_nextJob = 1;

}  // namespace

extern "C" int32_t KT_ENGINE_CALL StartTRSLJOB32(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  int32_t job = g_nextJob++;
  g_jobs[job] = Job();
  return job;
}

extern "C" int KT_ENGINE_CALL SetTRSLParameter32(int32_t job, const TRSL_PARAMETERS* parameters) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_jobs.find(job);
  if (it == g_jobs.end() || !parameters) return -1;
  if (!(parameters->window >= 1 && parameters->window < 1000) || parameters->range1 + parameters->range2 <= 0)
    return -2;
  it->second.parameters = *parameters;
  it->second.hasParameters = true;
  return 0;
}

extern "C" int KT_ENGINE_CALL TRSLBinarize32(int32_t job, const TRSL_IMAGE* image) {
  TRSL_PARAMETERS p;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_jobs.find(job);
    if (it == g_jobs.end() || !it->second.hasParameters) return -1;
    p = it->second.parameters;
  }
  if (!image || !image->source || !image->target || image->width <= 0 || image->height <= 0) return -2;
  const int32_t sourceLine = (image->width + 3) & ~3, targetLine = (image->width + 31) / 32 * 4;
  kt_standin::View s = kt_standin::RawView(image->source, image->width, image->height, sourceLine, 8);
  kt_standin::View t = kt_standin::RawView(image->target, image->width, image->height, targetLine, 1);
  kt_standin::SauvolaParameters sauvola;
  sauvola.k = p.k;
  sauvola.range = p.range1 + p.range2;
  sauvola.radius = int32_t(p.window) / 2;
  sauvola.whiteLimit = p.whiteLimit;
  sauvola.blackLimit = p.blackLimit;
  kt_standin::SauvolaBits(s, t, sauvola);
  return 0;
}

extern "C" int KT_ENGINE_CALL EndTRSLJOB32(int32_t job) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_jobs.erase(job) ? 0 : -1;
}

extern "C" int KT_ENGINE_CALL TRSLVersion32(void) { return 0x0100; }
