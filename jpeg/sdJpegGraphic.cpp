#include "jpeg/sdJpegGraphic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qv {

namespace {

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(),
                          std::string(what) + " '" + path.string() + "'");
}

// Permissions for a new file: those of the file it replaces, else what umask allows.
mode_t TargetMode(const std::filesystem::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has succeeded
  ::close(fd);
}

}  // namespace

TsdJpegGraphic::TsdJpegGraphic() : FImage(std::make_unique<TsdJpegImage>()) {}

TsdJpegGraphic::~TsdJpegGraphic() = default;

void TsdJpegGraphic::SetOnDebugOut(TsdDebugEvent AEvent) {
  FOnDebugOut = std::move(AEvent);
  if (FOnDebugOut)
    FImage->SetOnDebugOut(
        [this](const void* Sender, TsdWarnStyle WarnStyle, const std::string& AMessage) {
          FOnDebugOut(Sender, WarnStyle, AMessage);
        });
  else
    FImage->SetOnDebugOut(nullptr);
}

void TsdJpegGraphic::LoadFromFile(const std::filesystem::path& name) {
  TsdFileStream file(name, TsdFileStream::fmOpenRead);
  LoadFromStream(file);
}

void TsdJpegGraphic::SaveToFile(const std::filesystem::path& name) {
  std::filesystem::path folder = name.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + name.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) ThrowFileError("Cannot create file", name);
  const std::filesystem::path temp = pattern;
  try {
    if (::fchmod(fd, TargetMode(name)) != 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      ThrowFileError("Cannot create file", temp);
    }
    TsdFileStream file(fd, temp);
    SaveToStream(file);
    file.SyncAndClose();
    if (::rename(temp.c_str(), name.c_str()) != 0) ThrowFileError("Cannot write file", name);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  SyncFolder(folder);
}

void TsdJpegGraphic::LoadFromStream(TsdStream& S) {
  FImage->LoadFromStream(S);
}

void TsdJpegGraphic::SaveToStream(TsdStream& S) {
  FImage->SaveToStream(S);
}

int32_t TsdJpegGraphic::GetQuants(void* p, bool calc, int32_t index) {
  TsdQuantizationTableList& tables = FImage->JpegInfo().FQuantizationTables;
  if (!calc) std::memcpy(p, tables[index].FQuant.data(), 64 * sizeof(uint16_t));
  return tables.Count();
}

int32_t TsdJpegGraphic::JpegInjectCalc(int32_t& A, int32_t& B) {
  return FImage->Lossless().jpInjectCalculate(A, B);
}

void TsdJpegGraphic::JpegInject(TGetBit fGetBit, TIsInjected fIsInjected) {
  FImage->Lossless().jpInject(fGetBit, fIsInjected);
}

void TsdJpegGraphic::JpegCatch(TPutBit fPutBit) {
  FImage->Lossless().jpCatch(fPutBit);
}

}  // namespace qv
