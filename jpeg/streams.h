// SPDX-License-Identifier: GPL-3.0-or-later
// Byte streams of the codec: an abstract stream, growable memory streams (the marker payloads and
// the entropy-coded bytes live in these) and a file stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qv {

enum TsdSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Asks the system to back the page-aligned inside of a large, still untouched allocation with
// large pages.
void AdviseLargePages(void* AMemory, size_t ABytes);
// Maps the pages of a fresh allocation that is about to be written whole, in one call instead of
// one page fault per page. A hint: where the system cannot, the writes fault the pages in.
void PrefaultPages(void* AMemory, size_t ABytes);

class TsdStream {
 public:
  virtual ~TsdStream() = default;
  // Read and Write return the number of bytes moved; Read delivers fewer at the end of the data.
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  virtual size_t Write(const void* Buffer, size_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TsdSeekOrigin Origin) = 0;
  [[nodiscard]] virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t NewSize) = 0;

  [[nodiscard]] int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t P) { Seek(P, soBeginning); }
  // Throws when the stream cannot take all bytes.
  void WriteBuffer(const void* Buffer, size_t Count);
  // Copies Count bytes from the current position of Source (all that is left when Count < 0).
  int64_t CopyFrom(TsdStream& Source, int64_t Count);
};

// Contiguous bytes in memory. Capacity grows by doubling; subclasses may choose otherwise.
class TsdMemoryStream : public TsdStream {
 public:
  TsdMemoryStream() = default;
  TsdMemoryStream(const TsdMemoryStream&) = delete;
  TsdMemoryStream& operator=(const TsdMemoryStream&) = delete;

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TsdSeekOrigin Origin) override;
  [[nodiscard]] int64_t GetSize() override { return static_cast<int64_t>(FSize); }
  void SetSize(int64_t NewSize) override;

  [[nodiscard]] uint8_t* Memory() { return FMemory.get(); }
  [[nodiscard]] const uint8_t* Memory() const { return FMemory.get(); }
  [[nodiscard]] size_t Size() const { return FSize; }
  [[nodiscard]] size_t Capacity() const { return FCapacity; }
  // Size and position to 0; the memory is kept.
  void Clear() { FSize = FPosition = 0; }
  // Capacity for at least Need bytes, keeping the contents.
  void Reserve(size_t Need);

 protected:
  [[nodiscard]] virtual size_t NextCapacity(size_t Need);

  std::unique_ptr<uint8_t[]> FMemory;
  size_t FPosition = 0;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// Memory stream whose capacity grows in Fibonacci steps and never shrinks.
class TsdFastMemStream : public TsdMemoryStream {
 public:
  explicit TsdFastMemStream(size_t InitialCapacity = 4096);

 protected:
  [[nodiscard]] size_t NextCapacity(size_t Need) override;

 private:
  size_t FFib1;
};

// Reads bytes that someone else owns, without copying them; writing is refused.
class TsdByteViewStream : public TsdStream {
 public:
  TsdByteViewStream(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void*, size_t) override { throw std::logic_error("read-only stream"); }
  int64_t Seek(int64_t Offset, TsdSeekOrigin Origin) override;
  [[nodiscard]] int64_t GetSize() override { return static_cast<int64_t>(FSize); }
  void SetSize(int64_t) override { throw std::logic_error("read-only stream"); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPosition = 0;
};

// A file opened for reading or created for writing; errors throw std::system_error.
class TsdFileStream : public TsdStream {
 public:
  enum TMode : uint8_t { fmOpenRead, fmCreate };
  TsdFileStream(const std::filesystem::path& Path, TMode Mode);
  ~TsdFileStream() override;
  TsdFileStream(const TsdFileStream&) = delete;
  TsdFileStream& operator=(const TsdFileStream&) = delete;

  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, TsdSeekOrigin Origin) override;
  [[nodiscard]] int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;

 private:
  std::FILE* FFile = nullptr;
  std::filesystem::path FPath;
};

}  // namespace qv
