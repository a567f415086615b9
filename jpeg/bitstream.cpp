// SPDX-License-Identifier: GPL-3.0-or-later
#include "jpeg/bitstream.h"

#include <algorithm>

namespace qv {

void TsdBitReader::Reset() {
  FBits = 0;
  FBitsLeft = 0;
  FHitMarker = false;
  FHitEndOfStream = false;
  FMarkerTag = 0;
}

// ----- memory reader -----

TsdMemoryBitReader::TsdMemoryBitReader(TsdStream& S, TDebugComponent* AOwner)
    : TsdBitReader(S, AOwner) {
  auto* m = dynamic_cast<TsdMemoryStream*>(&S);
  if (m == nullptr) {
    DebugOut(wsFail, "Internal error");
    return;
  }
  FMem = m->Memory();
  const size_t pos = std::min(static_cast<size_t>(std::max<int64_t>(0, m->Position())), m->Size());
  FNextInMem = FMem + pos;
  FLastInMem = FMem + m->Size();
  FFastLimit = FMem;
  UpdateFastLimit();
  Fill();
}

void TsdMemoryBitReader::Fill() {
  while (FBitsLeft <= 24) {
    if (FNextInMem >= FLastInMem) return;
    const uint8_t b = *FNextInMem;
    if (b != 0xFF) {
      LoadByte(b);
      ++FNextInMem;
      continue;
    }
    if (FHitMarker) return;
    if (FNextInMem + 1 >= FLastInMem) {
      // A lone 0xFF ends the data: consumed, never loaded.
      ++FNextInMem;
      return;
    }
    const uint8_t c = FNextInMem[1];
    if (c == 0) {
      LoadByte(0xFF);
      FNextInMem += 2;
    } else {
      FHitMarker = true;
      FMarkerTag = c;
      return;
    }
  }
}

void TsdMemoryBitReader::Normalize() {
  // Bytes beyond 32 valid bits were loaded by the fast path, far from any marker, so each
  // loaded 0xFF stands for a stuffed pair.
  while (FBitsLeft >= 33) {
    const int shift = 64 - FBitsLeft;
    const uint8_t b = static_cast<uint8_t>(FBits >> shift);
    FBits &= ~(0xFFull << shift);
    FBitsLeft -= 8;
    FNextInMem -= (b == 0xFF) ? 2 : 1;
  }
}

void TsdMemoryBitReader::UpdateFastLimit() {
  FFastLimit = FMem;
  if (FMem == nullptr || FNextInMem >= FLastInMem) return;
  const uint8_t* p = FNextInMem;
  const uint8_t* barrier = FLastInMem;
  while (p < FLastInMem) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(FLastInMem - p)));
    if (p == nullptr) break;
    if (p + 1 >= FLastInMem || p[1] != 0) {
      barrier = p;
      break;
    }
    p += 2;
  }
  if (barrier - FNextInMem > kFastMargin) FFastLimit = barrier - kFastMargin;
}

int64_t TsdMemoryBitReader::GetStreamPos() {
  Normalize();
  return FNextInMem - FMem;
}

void TsdMemoryBitReader::SetStreamPos(int64_t P) {
  if (FMem == nullptr) return;
  Normalize();
  const int64_t size = FLastInMem - FMem;
  FNextInMem = FMem + std::clamp<int64_t>(P, 0, size);
  UpdateFastLimit();
}

void TsdMemoryBitReader::Reset() {
  Normalize();
  TsdBitReader::Reset();
  if (FMem != nullptr) FStream->SetPosition(FNextInMem - FMem);
}

void TsdMemoryBitReader::Reload() {
  if (FMem != nullptr) {
    const int64_t size = FLastInMem - FMem;
    FNextInMem = FMem + std::clamp<int64_t>(FStream->Position(), 0, size);
    UpdateFastLimit();
  }
  RemoveBitsInline(0);
}

// ----- stream reader -----

TsdStreamBitReader::TsdStreamBitReader(TsdStream& S, TDebugComponent* AOwner)
    : TsdBitReader(S, AOwner) {
  RemoveBits(0);
}

void TsdStreamBitReader::RemoveBits(int Count) {
  FBits <<= Count;
  FBitsLeft -= Count;
  while (FBitsLeft <= 24) {
    uint8_t b;
    if (FStream->Read(&b, 1) != 1) return;
    if (b != 0xFF) {
      LoadByte(b);
      continue;
    }
    uint8_t c;
    if (FStream->Read(&c, 1) != 1) {
      // A lone 0xFF at the end reads as a marker: the scan coder then sees a marker and no bits.
      FHitMarker = true;
      FMarkerTag = 0xFF;
      FStream->Seek(-1, soCurrent);
      return;
    }
    if (c == 0) {
      LoadByte(0xFF);
    } else {
      FHitMarker = true;
      FMarkerTag = c;
      FStream->Seek(-2, soCurrent);
      return;
    }
  }
}

// ----- writers -----

TsdBitWriter::TsdBitWriter(TsdStream* S, TDebugComponent* AOwner)
    : TDebugPersistent(AOwner), FStream(S) {}

void TsdBitWriter::PutCode(const TsdHuffmanCode& ACode) {
  if (ACode.L == 0) DebugOut(wsWarn, "invalid Huffman code");
  PutBitsInline(static_cast<uint32_t>(ACode.Code), ACode.L);
}

void TsdBitWriter::PutCodeExtend(const TsdHuffmanCode& ACode, int AValue, int ABitCount) {
  PutCode(ACode);
  if (ABitCount == 0) return;
  const uint32_t mask = (1u << ABitCount) - 1;
  const uint32_t bits = AValue > 0 ? static_cast<uint32_t>(AValue)
                                   : static_cast<uint32_t>(AValue + static_cast<int>(mask));
  PutBitsInline(bits & mask, ABitCount);
}

void TsdBitWriter::Restart() {
  int pending = 64 - FFree;
  if (pending > 0) {
    const int pad = (8 - pending % 8) % 8;
    if (pad > 0) PutBitsInline((1u << pad) - 1, pad);
    pending = 64 - FFree;
    if (pending == 0) {
      // The padding completed a word, which has been emitted already.
    } else {
      const uint64_t w = FAcc << FFree;  // pending bits at the top, garbage shifted out
      uint8_t* q = FBuffer + FBufferPos;
      for (int i = 0; i < pending / 8; ++i) {
        const uint8_t b = static_cast<uint8_t>(w >> (56 - 8 * i));
        *q++ = b;
        if (b == 0xFF) *q++ = 0;
      }
      FBufferPos = static_cast<size_t>(q - FBuffer);
    }
  }
  FAcc = 0;
  FFree = 64;
  Flush();
}

void TsdBitWriter::Flush() {
  if (FBufferPos > 0 && FStream != nullptr) FStream->WriteBuffer(FBuffer, FBufferPos);
  FBufferPos = 0;
}

}  // namespace qv
