#include "APDFStreamWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

uint64_t APDFStreamWriter::Write(const void* bytes, uint64_t count) {
    if (!fStream || !*fStream)
        return 0;
    fStream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // The stream does not say how much of a failed write went through; take none of it.
    return *fStream ? count : 0;
}

void APDFMemoryWriter::SetSource(const uint8_t* bytes, uint64_t length, int descriptor, uint64_t fileOffset) {
    fSource = length ? bytes : nullptr;
    fSourceLength = fSource ? length : 0;
    fSourceDescriptor = descriptor;
    fSourceFileOffset = fileOffset;
}

bool APDFMemoryWriter::IsInSource(const uint8_t* bytes, uint64_t count) const {
    if (!fSource || !bytes)
        return false;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(fSource);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bytes);
    return at >= start && at - start <= fSourceLength && count <= fSourceLength - (at - start);
}

namespace {

// Small writes share blocks that grow with the output from the first size to the largest; a larger
// write gets a block of its own size.
constexpr uint64_t kFirstBlockSize = 256;
constexpr uint64_t kBlockSize = 64 * 1024;
// Held data is referred to from this size on.
constexpr uint64_t kHeldAtLeast = 4096;

} // namespace

void APDFMemoryWriter::Append(const uint8_t* bytes, uint64_t count, bool source) {
    Piece* last = fPieces.empty() ? nullptr : &fPieces.back();
    if (last && last->source == source && last->bytes + last->length == bytes)
        last->length += count;
    else
        fPieces.push_back(Piece{bytes, count, source});
}

uint64_t APDFMemoryWriter::Write(const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (count == 0)
        return 0;
    try {
        if (IsInSource(p, count)) {
            Append(p, count, true);
        } else {
            if (count > fFreeLength) {
                const uint64_t size = std::max(count, std::clamp(fLength, kFirstBlockSize, kBlockSize));
                fBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
                fFree = fBlocks.back().get();
                fFreeLength = size;
            }
            uint8_t* to = fFree;
            std::copy(p, p + count, to);
            fFree += count;
            fFreeLength -= count;
            Append(to, count, false);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    fLength += count;
    fFlat.clear();
    return count;
}

uint64_t APDFMemoryWriter::WriteHeld(const TPDFCFHolder<CFDataRef>& data, const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    const uint8_t* base = data ? CFDataGetBytePtr(data.Get()) : nullptr;
    const uint64_t length = data ? static_cast<uint64_t>(CFDataGetLength(data.Get())) : 0;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base),
                         at = reinterpret_cast<std::uintptr_t>(p);
    // Small stretches are cheaper copied than kept.
    if (count < kHeldAtLeast || IsInSource(p, count) || !base || at < start || at - start > length ||
        count > length - (at - start))
        return Write(bytes, count);
    try {
        fHeld.push_back(data);
        Append(p, count, false);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    fLength += count;
    fFlat.clear();
    return count;
}

const std::vector<uint8_t>& APDFMemoryWriter::GetBytes() const {
    if (fFlat.size() != fLength) {
        fFlat.clear();
        fFlat.reserve(fLength);
        for (const Piece& piece : fPieces)
            fFlat.insert(fFlat.end(), piece.bytes, piece.bytes + piece.length);
    }
    return fFlat;
}

void APDFMemoryWriter::Clear() {
    fBlocks.clear();
    fFree = nullptr;
    fFreeLength = 0;
    fPieces.clear();
    fHeld.clear();
    fFlat.clear();
    fLength = 0;
}

namespace {

bool WriteBytes(int descriptor, const uint8_t* bytes, uint64_t length) {
    while (length != 0) {
        const ssize_t written =
            write(descriptor, bytes, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

// The system copies file bytes to the output without this process touching them; false when it
// cannot (then nothing of the stretch was written).
bool SendFileBytes(int descriptor, int source, uint64_t offset, uint64_t length, uint64_t& sent) {
    sent = 0;
    off_t at = static_cast<off_t>(offset);
    while (sent < length) {
        const ssize_t count = sendfile(descriptor, source, &at,
                                       static_cast<size_t>(std::min<uint64_t>(length - sent, 1u << 30)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<uint64_t>(count);
    }
    return true;
}

// Writes the stretches in order, resuming after a short write; false when a write fails.
bool WriteVector(int descriptor, std::vector<iovec>& stretches) {
    size_t first = 0;
    while (first < stretches.size()) {
        const ssize_t written = writev(descriptor, stretches.data() + first,
                                       static_cast<int>(std::min<size_t>(stretches.size() - first, IOV_MAX)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        auto left = static_cast<size_t>(written);
        while (first < stretches.size() && left >= stretches[first].iov_len)
            left -= stretches[first++].iov_len;
        if (left) {
            stretches[first].iov_base = static_cast<uint8_t*>(stretches[first].iov_base) + left;
            stretches[first].iov_len -= left;
        }
    }
    return true;
}

// Source stretches from this size on are copied by the system; a call takes at most this many
// stretches and bytes.
constexpr uint64_t kSendFileAtLeast = 64 * 1024;
constexpr size_t kBatchCount = 1024;
constexpr uint64_t kBatchBytes = 1u << 30;

} // namespace

bool APDFMemoryWriter::WriteTo(int descriptor) const {
    // Stretches go out many to a call from memory; a large stretch of the source is copied by the
    // system from its file. A long document changed on every page is as many short stretches of the
    // source as pages, each one call of its own otherwise.
    std::vector<iovec> batch;
    uint64_t batched = 0;
    const auto flush = [&] {
        const bool written = WriteVector(descriptor, batch);
        batch.clear();
        batched = 0;
        return written;
    };
    for (const Piece& piece : fPieces) {
        if (piece.source && fSourceDescriptor >= 0 && piece.length >= kSendFileAtLeast) {
            if (!flush())
                return false;
            uint64_t sent = 0;
            if (SendFileBytes(descriptor, fSourceDescriptor,
                              fSourceFileOffset + static_cast<uint64_t>(piece.bytes - fSource), piece.length,
                              sent))
                continue;
            // Where the system cannot copy (an output it does not take, a file that changed under
            // us), the rest goes out from memory.
            if (!WriteBytes(descriptor, piece.bytes + sent, piece.length - sent))
                return false;
            continue;
        }
        if (batch.size() == kBatchCount || batched + piece.length > kBatchBytes) {
            if (!flush())
                return false;
        }
        if (piece.length > kBatchBytes) {
            if (!WriteBytes(descriptor, piece.bytes, piece.length))
                return false;
            continue;
        }
        batch.push_back(iovec{const_cast<uint8_t*>(piece.bytes), static_cast<size_t>(piece.length)});
        batched += piece.length;
    }
    return flush();
}
