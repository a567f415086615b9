#include "app/core/workflow.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/core/cover.h"
#include "app/core/settings.h"
#include "app/core/work_folder.h"
#include "crypto/cp1252.h"
#include "base/process_random.h"
#include "crypto/payload_seal.h"
#include "base/secure_zero.h"
#include "stego/container.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOops = "Oops!";
constexpr const char* kWow = "Wow!";

// Prepared payloads live in a folder of their own inside the work folder, so a payload named
// like the converted cover or an extraction scratch file never replaces it.
constexpr const char* kPreparedFolder = "prepared";

// The most output one byte of LZMA data can decode to: a repeat match of 273 bytes takes at
// least 14 binary decisions, each costing at least -log2(2017/2048) = 0.022 bits, so one input
// byte yields at most about 7100 bytes (xz gets 7067 from zeros). A header that declares more
// than this many times the compressed size cannot be honest and is refused before writing.
constexpr uint64_t kLzmaMaxExpansion = 8192;

// Bytes of masked header and length the container adds in front of the payload.
constexpr int32_t kContainerFramingBytes = kContainerHeaderBits / 8;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

std::string FileNamePart(const fs::path& p) {
  return p.filename().string();
}

// PNG, GIF or BMP signature at the start of the file.
bool LooksLikeConvertibleImage(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  unsigned char head[8] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const bool png = n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
  const bool gif = n >= 4 && std::memcmp(head, "GIF8", 4) == 0;
  const bool bmp = n >= 2 && head[0] == 'B' && head[1] == 'M';
  return png || gif || bmp;
}

bool IsExistingFile(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

}  // namespace

uint16_t TConfigFileSettings::ReadHeader() {
  return ReadMagicHeader();
}
bool TConfigFileSettings::ReadRsd() {
  return ReadRSDMode();
}
TLzmaSettings TConfigFileSettings::ReadLzma() {
  TLzmaSettings s;
  s.level = ReadLzmaLevel();
  s.dictSize = ReadLzmaDict();
  s.fastBytes = ReadLzmaFastBytes();
  return s;
}
std::string TConfigFileSettings::ReadStandardPhrase() {
  return qv::ReadStandardPhrase();
}

TWorkflow::TWorkflow(IWorkflowUI& ui, IWorkflowSettings& settings) : FUI(ui), FSettings(settings) {}

TWorkflow::~TWorkflow() {
  BurnKey(FMainKey);
  BurnKey(FSealIV);
  BurnKey(FStreamKey);
  BurnKey(FStreamIV);
}

void TWorkflow::Startup() {
  SeedProcessRandom();
  if (!FWorkRun) FWorkRun = std::make_unique<TWorkRun>();
  FWorkFolder = FWorkRun->Folder();
  CreateConfigFolder();
}

void TWorkflow::FirstActivation() {
  FUI.SetStatusPanel(0, "Started");
  FUI.SetStatusPanel(1, "Ready to load image");
  SetDefaultStreamKey();
}

void TWorkflow::Shutdown() {
  if (!FWorkRun) return;
  FWorkRun->Finish([this] { FUI.ProcessEvents(); });
}

void TWorkflow::Message(const std::string& text, const std::string& title, TMsgIcon icon) {
  FUI.MessageBox(text, title, icon);
}

void TWorkflow::_Log(const std::string& log) {
  FUI.SetStatusPanel(1, log);
}

std::unique_ptr<TJFile> TWorkflow::NewContainer(TContainerUse use) {
  // Header and RSD flag are read anew for every container, so settings apply at the next action.
  const uint16_t header = FSettings.ReadHeader();
  const bool rsd = FSettings.ReadRsd();
  TRsdPass rsdPass;
  if (use == TContainerUse::WithRsdPrompt) rsdPass = [this] { return GetRSDPass(); };
  return std::make_unique<TJFile>(FStreamKey.data(), FStreamKey.size(), FStreamIV.data(),
                                  FStreamIV.size(), header, rsd, std::move(rsdPass),
                                  [this](const std::string& s) { _Log(s); });
}

fs::path TWorkflow::PrepareCover(const fs::path& chosen) {
  // PNG, GIF and BMP covers become a baseline JPEG in the work folder, under the cover's own
  // name. A name with any other extension is taken by its content.
  const bool convert = ConvertibleExtension(chosen) ||
                       (!IsJpegExtension(chosen) && LooksLikeConvertibleImage(chosen));
  if (!convert) return chosen;
  fs::path converted = ConvertedCoverPath(FWorkFolder, chosen);
  ConvertCoverToJpeg(chosen, converted);
  return converted;
}

void TWorkflow::LoadImage() {
  auto chosen =
      FUI.OpenFileDialog({"Select image you whant to open",
                          "*.jpg|*.jpg|*.jpeg|*.jpeg|*.png|*.png|*.gif|*.gif|*.bmp|*.bmp", "", ""});
  if (!chosen) return;
  FImagePath = *chosen;
  if (!IsExistingFile(FImagePath)) return;
  FImagePath = PrepareCover(FImagePath);

  std::string damage;
  {
    auto probe = NewContainer(TContainerUse::Plain);
    probe->LoadJPEG(FImagePath);
    damage = probe->Damage;
    FCapacity = probe->Estimated;
    const TImageIVs ivs = DeriveImageIVs(*probe);
    FSealIV = ivs.SealIV;
    FStreamIV = ivs.StreamIV;
  }
  bool hasData = false;
  {
    auto detector = NewContainer(TContainerUse::Plain);
    hasData = detector->CheckHeader(FImagePath) != -1;
  }
  if (!FPayloadPath.empty()) {
    // A prepared payload was sealed with the previous image's IV.
    WipeFile(FPayloadPath);
    FPayloadPath.clear();
    FPayloadSize = 0;
  }
  FHasData = hasData;
  FDamage = damage;
  FUI.ShowPicture(FImagePath);
  FUI.SetStatusPanel(0, "Loaded");
  FUI.SetStatusPanel(
      1, Format("File: %s Has data: %s Capacity: %d bytes", FileNamePart(FImagePath).c_str(),
                hasData ? "True" : "False", FCapacity));
  // Its missing part decodes as flat grey: a carrier made from it shows the damage.
  if (!FDamage.empty()) Message(kDamagedImage + FDamage + ".", kOops, TMsgIcon::Warning);
}

fs::path TWorkflow::PreparedPayloadPath(const fs::path& chosen) {
  const fs::path folder = FWorkFolder / kPreparedFolder;
  std::error_code ec;
  if (fs::create_directory(folder, ec)) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    throw std::system_error(ec ? ec.value() : ENOTDIR, std::generic_category(),
                            "Cannot create folder '" + folder.string() + "'");
  }
  // The prepared file bears the user's file name: sealing stores it.
  return folder / chosen.filename();
}

void TWorkflow::EmbedData() {
  if (FImagePath.empty()) return Message("Load image first!", kOops, TMsgIcon::Warning);
  if (!FKeySubmitted) return Message("Setup password first!", kOops, TMsgIcon::Warning);
  auto chosen = FUI.OpenFileDialog({"Select data you want to embed", "*.*|*.*", "", ""});
  if (!chosen) return;

  const fs::path prepared = PreparedPayloadPath(*chosen);
  bool written = false;
  try {
    // Replaces the prepared file only when complete: a failed compression leaves an earlier
    // payload of the same name prepared.
    CompressPayloadFile(
        *chosen, prepared, [this](const std::string& s) { _Log(s); }, FSettings.ReadLzma());
    written = true;
    (void)SealPayload(prepared, false, FMainKey, FSealIV, nullptr);
  } catch (...) {
    // An unsealed compressed copy of the user's file must not stay behind.
    if (written) {
      WipeFile(prepared);
      if (prepared == FPayloadPath) {
        FPayloadPath.clear();
        FPayloadSize = 0;
      }
    }
    throw;
  }
  const auto size = fs::file_size(prepared);
  FPayloadPath = prepared;
  FPayloadSize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);

  FUI.SetStatusPanel(0, "Prepared");
  const std::string share =
      FCapacity > 0 ? Format("%.2f%%", static_cast<double>(FPayloadSize) / FCapacity * 100.0)
                    : std::string("no capacity");
  FUI.SetStatusPanel(
      1, Format("File: %s Embedded size: %d/%d (%s)", FileNamePart(FPayloadPath).c_str(),
                FPayloadSize, FCapacity, share.c_str()));
  Message("Data prepared for embedding!", kWow, TMsgIcon::Information);
}

void TWorkflow::SaveJpeg() {
  if (FPayloadPath.empty()) return Message("Embed data first!", kOops, TMsgIcon::Warning);
  if (!FDamage.empty() && !FImagePath.empty() &&
      !FUI.AskQuestion(kDamagedImage + FDamage + ". Hide the data in it anyway?", kAppTitle))
    return;
  auto target = FUI.SaveFileDialog({"Select image you whant to save", "*.jpg|*.jpg", "jpg", ""});
  if (!target) return;
  if (FImagePath.empty()) return Message("Load image first!", kOops, TMsgIcon::Warning);
  constexpr const char* kTooLarge =
      "Data too large for this image (Need %d bytes, but capacity only %d bytes)!";
  if (!(FPayloadSize < FCapacity)) {
    return Message(Format(kTooLarge, FPayloadSize, FCapacity), kOops, TMsgIcon::Warning);
  }
  // The container puts its masked header and length in front of the payload. A payload that
  // fits only without them would lose its tail in Inject and leave a carrier that cannot be
  // read back, so the whole container must fit.
  if (FPayloadSize > FCapacity - kContainerFramingBytes) {
    return Message(Format(kTooLarge, FPayloadSize + kContainerFramingBytes, FCapacity), kOops,
                   TMsgIcon::Warning);
  }
  FRsdCancelled = false;
  try {
    auto hider = NewContainer(TContainerUse::WithRsdPrompt);
    hider->LoadJPEG(FImagePath);
    hider->LoadToBA(FPayloadPath);
    // The sealed payload is destroyed as soon as the bit container holds it.
    WipeFile(FPayloadPath);
    hider->Inject();
    hider->SaveJPEG(*target);
  } catch (const std::exception&) {
    // LoadToBA asks before the payload is wiped: it stays prepared and nothing is written.
    if (!FRsdCancelled) throw;
    return Message("RSD password not entered, JPEG not saved!", kOops, TMsgIcon::Warning);
  }
  FUI.SetStatusPanel(0, "Saved");
  FUI.SetStatusPanel(
      1, Format("File: %s with %d bytes of data", FileNamePart(*target).c_str(), FPayloadSize));
  FPayloadPath.clear();
  FPayloadSize = 0;
  FUI.ShowPicture(*target);
  Message("JPEG saved!", kWow, TMsgIcon::Information);
}

void TWorkflow::ExtractData() {
  FLastExtracted.clear();
  if (FImagePath.empty()) return Message("Load image first!", kOops, TMsgIcon::Warning);
  if (!FKeySubmitted) return Message("Setup password first!", kOops, TMsgIcon::Warning);
  if (!IsExistingFile(FImagePath)) return Message("File not exists!", kAppTitle, TMsgIcon::None);
  {
    auto detector = NewContainer(TContainerUse::Plain);
    if (detector->CheckHeader(FImagePath) == -1) {
      return Message("Steganographic data not detected!", kOops, TMsgIcon::Information);
    }
  }
  auto extractor = NewContainer(TContainerUse::WithRsdPrompt);
  extractor->LoadJPEG(FImagePath);
  extractor->Catch();
  const fs::path scratch = NewScratchFile(FWorkFolder);
  uint8_t name[14] = {};
  bool crcMatches = false;
  FRsdCancelled = false;
  try {
    extractor->SaveToBA(scratch);
    crcMatches = SealPayload(scratch, true, FMainKey, FSealIV, name);
  } catch (const std::exception&) {
    WipeFile(scratch);
    if (!FRsdCancelled) throw;
    return Message("RSD password not entered, data not extracted!", kOops, TMsgIcon::Warning);
  }

  if (crcMatches) {
    const std::string stored(reinterpret_cast<const char*>(name));
    auto target = FUI.SaveFileDialog(
        {"Select file name of saved data", "*.*|*.*", "", SafeFileName(AnsiToUtf8(stored))});
    if (target) {
      std::error_code ec;
      const auto packed = fs::file_size(scratch, ec);
      const uint64_t limit = (ec ? 0 : std::min<uint64_t>(packed, INT32_MAX)) * kLzmaMaxExpansion;
      DecompressPayloadFile(
          scratch, *target, [this](const std::string& s) { _Log(s); }, limit);
      FLastExtracted = *target;
      Message("Data extracted!", kWow, TMsgIcon::Information);
    }
  } else {
    WipeFile(scratch);
    Message("Password incorrect or image broken!", kOops, TMsgIcon::Error);
  }
}

void TWorkflow::CheckImage() {
  if (!IsExistingFile(FImagePath)) return;
  bool hasData = false;
  {
    auto detector = NewContainer(TContainerUse::Plain);
    hasData = detector->CheckHeader(FImagePath) != -1;
  }
  int32_t capacity = 0;
  {
    auto probe = NewContainer(TContainerUse::Plain);
    probe->LoadJPEG(FImagePath);
    capacity = probe->Estimated;
  }
  Message(Format("File: %s \r\nHas data: %s\r\nCapacity: %d bytes",
                 FileNamePart(FImagePath).c_str(), hasData ? "True" : "False", capacity),
          "It seems...", TMsgIcon::Information);
}

void TWorkflow::SubmitKey() {
  auto password = FUI.PromptPassword("Main password:");
  // Only the key is kept: the text is wiped as soon as it is hashed.
  const TWipeOnExit wipe(password);
  if (!password) {
    FKeySubmitted = false;
    return;
  }
  FMainKey = PasswordToKey(*password);
  FKeySubmitted = true;
}

void TWorkflow::SetDefaultStreamKey() {
  std::string phrase = FSettings.ReadStandardPhrase();
  const TWipeOnExit wipe(phrase);
  FStreamKey = PasswordToKey(phrase);
  FUI.SetStatusPanel(2, "Standard security");
  FUI.SetSecurityModeChecks(true, false);
}

void TWorkflow::SetUserStreamKey(const std::string& streamPassword) {
  FStreamKey = PasswordToKey(streamPassword);
  FUI.SetStatusPanel(2, "Advanced security");
  FUI.SetSecurityModeChecks(false, true);
}

void TWorkflow::EnableAdvancedMode() {
  auto password = FUI.PromptPassword("Advanced mode password:");
  const TWipeOnExit wipe(password);
  if (!password) return;
  SetUserStreamKey(*password);
}

std::string TWorkflow::GetRSDPass() {
  auto password = FUI.PromptPassword("RSD mode password:");
  std::string text;
  if (password) {
    text = std::move(*password);
    // A short text is copied, not moved: its characters would stay behind in the source.
    SecureWipe(password);
  } else {
    FRsdCancelled = true;
  }
  return text;  // the container wipes it once the permutation is built
}

std::string SafeFileName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) continue;
    out.push_back(ch);
  }
  if (out.empty() || out == "." || out == "..") return "extracted.bin";
  return out;
}

}  // namespace qv
