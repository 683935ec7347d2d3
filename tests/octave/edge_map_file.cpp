// Runs the pipeline driver directly on a raw image file, so that the Octave
// tests can compare what the MEX module returns with what the driver computes
// for the same plane and threshold, without the gateway in between.
//
// usage: edge_map_file M N t image.f32 edges.f32
// Both files hold M·N little-endian single-precision values, column-major.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pipeline/edge_pipeline.h"

namespace {

bool readPlane(const char* path, float* plane, size_t count) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  const size_t read = std::fread(plane, sizeof(float), count, file);
  const bool atEnd = std::fgetc(file) == EOF;
  std::fclose(file);
  return read == count && atEnd;
}

bool writePlane(const char* path, const float* plane, size_t count) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const size_t written = std::fwrite(plane, sizeof(float), count, file);
  return std::fclose(file) == 0 && written == count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s M N t image.f32 edges.f32\n", argv[0]);
    return 2;
  }
  const unsigned long M = std::strtoul(argv[1], nullptr, 10);
  const unsigned long N = std::strtoul(argv[2], nullptr, 10);
  const float t = std::strtof(argv[3], nullptr);
  const size_t count = static_cast<size_t>(M) * N;
  std::vector<float> image(count), edges(count, -1.0f);
  if (!readPlane(argv[4], image.data(), count)) {
    std::fprintf(stderr, "%s: cannot read %zu values\n", argv[4], count);
    return 1;
  }
  const EdgePipelineStatus status = edgePipelineMexCuda(
      image.data(), t, edges.data(), static_cast<uint32_t>(M), static_cast<uint32_t>(N));
  if (!edgePipelineOk(status)) {
    char message[512];
    describeEdgePipelineStatus(status, static_cast<uint32_t>(M), static_cast<uint32_t>(N), message,
                               sizeof message);
    std::fprintf(stderr, "%s\n", message);
    return 1;
  }
  if (!writePlane(argv[5], edges.data(), count)) {
    std::fprintf(stderr, "%s: cannot write\n", argv[5]);
    return 1;
  }
  return 0;
}
