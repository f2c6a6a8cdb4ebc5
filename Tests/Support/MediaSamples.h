// MediaSamples: the smallest files that a content sniffer takes for each media kind, for tests
// that need a real image, sound or video on disk.
#pragma once

#include <string>

namespace testing_support {

// A valid 1x1 RGBA PNG.
std::string pngSample();
std::string gifSample();
std::string jpegSample();
// An MPEG-4 file type box announcing "mp42" (a video).
std::string mp4Sample();
// A RIFF WAVE header with no samples.
std::string wavSample();
// An HTML error page, what a server sends instead of the media.
std::string htmlSample();

} // namespace testing_support
