// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg/streams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/file_io.h"

namespace qv {

void AdviseLargePages(void* AMemory, size_t ABytes) {
#ifdef MADV_HUGEPAGE
  // Maps of a photograph span tens of megabytes that every pass walks: in 2 MiB pages they cost
  // far fewer page faults and TLB misses. Only whole large pages inside the block qualify; the
  // advice is a hint, and its failure changes nothing.
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto at = reinterpret_cast<uintptr_t>(AMemory);
  const uintptr_t begin = (at + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (at + ABytes) & ~(kLarge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)AMemory, (void)ABytes;
#endif
}

void PrefaultPages(void* AMemory, size_t ABytes) {
#ifdef MADV_POPULATE_WRITE
  // Page by page, every first write traps into the system; for tens of megabytes that costs more
  // than the writes. Only whole pages inside the block are named.
  constexpr uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<uintptr_t>(AMemory);
  const uintptr_t begin = (at + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (at + ABytes) & ~(kPage - 1);
  if (end > begin)
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)AMemory, (void)ABytes;
#endif
}

void TsdStream::WriteBuffer(const void* Buffer, size_t Count) {
  if (Write(Buffer, Count) != Count) throw std::runtime_error("Stream write error");
}

int64_t TsdStream::CopyFrom(TsdStream& Source, int64_t Count) {
  if (Count < 0) Count = std::max<int64_t>(0, Source.GetSize() - Source.Position());
  uint8_t buf[65536];
  int64_t done = 0;
  while (done < Count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(Count - done, sizeof buf));
    const size_t got = Source.Read(buf, want);
    if (got == 0) break;
    WriteBuffer(buf, got);
    done += static_cast<int64_t>(got);
  }
  return done;
}

size_t TsdMemoryStream::Read(void* Buffer, size_t Count) {
  if (FPosition >= FSize) return 0;
  const size_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory.get() + FPosition, n);
  FPosition += n;
  return n;
}

size_t TsdByteViewStream::Read(void* Buffer, size_t Count) {
  if (FPosition >= FSize) return 0;
  const size_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FData + FPosition, n);
  FPosition += n;
  return n;
}

int64_t TsdByteViewStream::Seek(int64_t Offset, TsdSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == soCurrent) base = static_cast<int64_t>(FPosition);
  if (Origin == soEnd) base = static_cast<int64_t>(FSize);
  FPosition = static_cast<size_t>(std::max<int64_t>(0, base + Offset));
  return static_cast<int64_t>(FPosition);
}

size_t TsdMemoryStream::NextCapacity(size_t Need) {
  size_t cap = std::max<size_t>(FCapacity, 64);
  while (cap < Need) {
    if (cap > std::numeric_limits<size_t>::max() / 2) return Need;
    cap *= 2;
  }
  return cap;
}

void TsdMemoryStream::Reserve(size_t Need) {
  if (Need <= FCapacity) return;
  const size_t cap = NextCapacity(Need);
  std::unique_ptr<uint8_t[]> mem(new uint8_t[cap]);
  AdviseLargePages(mem.get(), cap);
  if (FSize > 0) std::memcpy(mem.get(), FMemory.get(), FSize);
  FMemory = std::move(mem);
  FCapacity = cap;
}

size_t TsdMemoryStream::Write(const void* Buffer, size_t Count) {
  if (Count == 0) return 0;
  if (Count > std::numeric_limits<size_t>::max() - FPosition)
    throw std::length_error("Memory stream too large");
  const size_t end = FPosition + Count;
  Reserve(end);
  // A position beyond the size leaves a gap; fill it so no stale bytes are exposed.
  if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, FPosition - FSize);
  std::memcpy(FMemory.get() + FPosition, Buffer, Count);
  FPosition = end;
  FSize = std::max(FSize, end);
  return Count;
}

int64_t TsdMemoryStream::Seek(int64_t Offset, TsdSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == soCurrent) base = static_cast<int64_t>(FPosition);
  if (Origin == soEnd) base = static_cast<int64_t>(FSize);
  const int64_t p = base + Offset;
  FPosition = static_cast<size_t>(std::max<int64_t>(0, p));
  return static_cast<int64_t>(FPosition);
}

void TsdMemoryStream::SetSize(int64_t NewSize) {
  const size_t n = static_cast<size_t>(std::max<int64_t>(0, NewSize));
  Reserve(n);
  if (n > FSize) std::memset(FMemory.get() + FSize, 0, n - FSize);
  FSize = n;
  if (FPosition > FSize) FPosition = FSize;
}

TsdFastMemStream::TsdFastMemStream(size_t InitialCapacity)
    : FFib1(std::max<size_t>(4, InitialCapacity / 2)) {
  const size_t cap = std::max<size_t>(4, InitialCapacity);
  FMemory.reset(new uint8_t[cap]);
  FCapacity = cap;
}

size_t TsdFastMemStream::NextCapacity(size_t Need) {
  size_t a = FFib1, b = FCapacity;
  while (b < Need) {
    if (b > std::numeric_limits<size_t>::max() - a) return Need;
    const size_t next = a + b;
    a = b;
    b = next;
  }
  FFib1 = a;
  return b;
}

TsdFileStream::TsdFileStream(const std::filesystem::path& Path, TMode Mode) : FPath(Path) {
  FFile = std::fopen(Path.c_str(), Mode == fmOpenRead ? "rb" : "wb");
  if (FFile == nullptr)
    ThrowFileError(errno, Mode == fmOpenRead ? "Cannot open file" : "Cannot create file", Path);
}

TsdFileStream::~TsdFileStream() {
  if (FFile != nullptr) std::fclose(FFile);
}

size_t TsdFileStream::Read(void* Buffer, size_t Count) {
  const size_t n = std::fread(Buffer, 1, Count, FFile);
  if (n < Count && std::ferror(FFile)) ThrowFileError(errno, "Cannot read file", FPath);
  return n;
}

size_t TsdFileStream::Write(const void* Buffer, size_t Count) {
  const size_t n = std::fwrite(Buffer, 1, Count, FFile);
  if (n < Count) ThrowFileError(errno, "Cannot write file", FPath);
  return n;
}

int64_t TsdFileStream::Seek(int64_t Offset, TsdSeekOrigin Origin) {
  const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  if (Offset != 0 || Origin != soCurrent) {
    if (::fseeko(FFile, static_cast<off_t>(Offset), whence) != 0)
      ThrowFileError(errno, "Cannot seek in file", FPath);
  }
  const off_t p = ::ftello(FFile);
  if (p < 0) ThrowFileError(errno, "Cannot seek in file", FPath);
  return static_cast<int64_t>(p);
}

int64_t TsdFileStream::GetSize() {
  const int64_t here = Position();
  const int64_t size = Seek(0, soEnd);
  Seek(here, soBeginning);
  return size;
}

void TsdFileStream::SetSize(int64_t NewSize) {
  if (std::fflush(FFile) != 0 || ::ftruncate(::fileno(FFile), static_cast<off_t>(NewSize)) != 0)
    ThrowFileError(errno, "Cannot write file", FPath);
}

}  // namespace qv
