// What loading an image for a script costs, and the images that failed: the bytes read and the
// pixels decoded count toward the frame's budget of command steps besides the file's open, so a
// script showing large or damaged images in a loop ends its frame after a bounded amount of
// decoding; and an image that did not decode is remembered by name, so that showing it again does
// not read and decode it again (the failure is reported again, nothing more).
//
// Failures are forgotten when the graphic caches are emptied (a map transfer, a new start, a
// loaded save), when an image is dropped from the picture cache to be loaded anew, and when the
// game itself has written, copied, moved or removed any file of its folder since (a script's file
// commands, a download): the file may then be another. Test play remembers nothing, as it reads
// every image afresh: the maker may mend a file while the game runs. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Counts toward the frame's budget the pixels the library decodes on this thread while it lives
// (whole images and damaged ones alike) and the bytes given to `Read`.
class ImageLoadCharge {
  public:
    ImageLoadCharge();
    ~ImageLoadCharge();
    ImageLoadCharge(const ImageLoadCharge&) = delete;
    ImageLoadCharge& operator=(const ImageLoadCharge&) = delete;
    void Read(std::uint64_t bytes);

  private:
    std::uint64_t pixelsBefore_;
};

// Whether the image of the name (as the game names it) failed to decode and is still remembered.
bool ImageFailedBefore(const std::string& name);
// The image of the name did not decode (its file was there): remembered, outside test play.
void NoteImageFailed(const std::string& name);
// Every failure forgotten.
void ForgetFailedImages();
