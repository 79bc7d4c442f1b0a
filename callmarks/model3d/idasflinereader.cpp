/*
 * Cuts lines out of the window between pos_ and end_, which covers the caller's whole text or the
 * last block read from the file. Next calls Refill when the window runs dry. A line inside one
 * block is returned as a view into it without a copy; one that reaches the window's end is
 * gathered in carry_.
 */
#include "callmarks/model3d/idasflinereader.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBlockSize = 1 << 18;
}

TIDASFLineReader::TIDASFLineReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

TIDASFLineReader::TIDASFLineReader(std::FILE* file) : file_(file), block_(kBlockSize) {}

bool TIDASFLineReader::Refill()
{
    if (!file_) return false;
    const size_t got = std::fread(block_.data(), 1, block_.size(), file_);
    // Bytes read before an error are still delivered; the error is raised once a read brings
    // nothing.
    if (got == 0 && std::ferror(file_))
        throw platform::EStreamError(std::string("cannot read the file: ") + std::strerror(errno));
    pos_ = block_.data();
    end_ = pos_ + got;
    return got > 0;
}

bool TIDASFLineReader::Next(std::string_view& line)
{
    carry_.clear();
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !Refill()) {
            // The last line need not end with a line break.
            line = carry_;
            return any;
        }
        if (skipLF_) {
            skipLF_ = false;
            if (*pos_ == '\n') {
                ++pos_;
                continue;
            }
        }
        const char* stop = static_cast<const char*>(std::memchr(pos_, '\n', size_t(end_ - pos_)));
        if (!stop) stop = end_;
        // The search for CR stops at the LF found, so whichever comes first ends the line.
        if (const void* cr = std::memchr(pos_, '\r', size_t(stop - pos_))) stop = static_cast<const char*>(cr);
        // The piece is saved because the next Refill overwrites the block.
        if (stop == end_) {
            carry_.append(pos_, stop);
            pos_ = stop;
            any = true;
            continue;
        }
        if (carry_.empty()) {
            line = std::string_view(pos_, size_t(stop - pos_));
        } else {
            carry_.append(pos_, stop);
            line = carry_;
        }
        // The LF of a CR LF pair may be in the next block, so a flag carries it over to the next
        // call.
        skipLF_ = *stop == '\r';
        pos_ = stop + 1;
        return true;
    }
}
