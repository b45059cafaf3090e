// The test-model writer gives the same bytes on every platform, so that the
// native library and the DLL can be compared over the same models.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/model_writer.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t h) {
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

TEST(ModelWriterTest, RandomModelsAreTheSameEverywhere) {
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(10, 2, 1234);
  zishi_test::SetRandomUsers(&spec, 17, 5);
  zishi_test::SetDistRatio(&spec, 3, 1.75f);
  uint64_t h = 0xCBF29CE484222325ull;
  for (int f = 0; f < zishi_test::kModelFileCount; ++f) {
    h = Fnv1a(zishi_test::ModelFileBytes(spec, static_cast<zishi_test::ModelFileKind>(f)), h);
  }
  EXPECT_EQ(h, 0x24BA02904F0ACA54ull);
}

}  // namespace
