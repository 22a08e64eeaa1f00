// Decoding of the banner and the icon group, from the files the build embeds.
#include "ui/images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tovren {
namespace {

std::vector<unsigned char> Art(const char* name) {
  std::ifstream in(std::string(TOVREN_ART_FOLDER) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImagesTest, TheBannerDecodesAt240By136WithTheFileHeaderOrWithout) {
  const auto file = Art("banner.bmp");
  ASSERT_FALSE(file.empty());
  const auto withHeader = DecodeBitmap(file.data(), file.size());
  ASSERT_TRUE(withHeader.has_value());
  EXPECT_EQ(withHeader->width, 240);
  EXPECT_EQ(withHeader->height, 136);
  const auto bare = DecodeBitmap(file.data() + 14, file.size() - 14);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->rgba, withHeader->rgba);
  // Rows come out top-down: the sky is above the ground.
  const auto blue = [&](int y) { return withHeader->rgba[(y * 240 + 120) * 4 + 2]; };
  const auto green = [&](int y) { return withHeader->rgba[(y * 240 + 4) * 4 + 1]; };
  EXPECT_GT(blue(50), blue(130));
  EXPECT_GT(green(130), 60);
}

TEST(ImagesTest, TheIconGroupHoldsItsElevenImages) {
  const auto file = Art("tovren.ico");
  const auto pictures = DecodeIconGroup(file.data(), file.size());
  std::vector<int> sizes;
  for (const Picture& picture : pictures) {
    EXPECT_EQ(picture.width, picture.height);
    sizes.push_back(picture.width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{128, 96, 72, 64, 48, 44, 32, 24, 22, 16, 16}));
  // The corners are transparent in the 32-bit images and, through the mask,
  // in the 24-bit one.
  EXPECT_EQ(pictures.front().rgba[3], 0);
  EXPECT_EQ(pictures.back().rgba[3], 0);
  EXPECT_EQ(pictures.back().rgba[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(ImagesTest, CutOrForeignBytesDecodeToNothing) {
  const auto banner = Art("banner.bmp");
  const auto icons = Art("tovren.ico");
  EXPECT_FALSE(DecodeBitmap(banner.data(), banner.size() - 1).has_value());
  EXPECT_FALSE(DecodeBitmap(banner.data(), 20).has_value());
  EXPECT_FALSE(DecodeBitmap(nullptr, 0).has_value());
  const unsigned char text[] = "not a picture at all, but long enough for a header......";
  EXPECT_FALSE(DecodeBitmap(text, sizeof text).has_value());
  // An icon group cut in its last image keeps the images before it.
  EXPECT_EQ(DecodeIconGroup(icons.data(), icons.size() - 1).size(), 10u);
  EXPECT_TRUE(DecodeIconGroup(icons.data(), 5).empty());
}

}  // namespace
}  // namespace tovren
