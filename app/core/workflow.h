// The five workflow actions (Load Image, Embed data, Save JPEG, Extract data, Check image), the
// key operations behind "Submit key" and the security-mode menu, and the run-wide state they
// share. Front ends call these from their handlers and implement IWorkflowUI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/keys.h"
#include "app/core/workflow_ui.h"
#include "app/core/work_folder.h"
#include "compress/lzma_payload.h"

namespace qv {

class TJFile;

// Where the workflow reads its settings, at the moment of use. The configuration file is the
// normal source; the command line overrides single values for one run.
class IWorkflowSettings {
 public:
  virtual ~IWorkflowSettings() = default;
  virtual uint16_t ReadHeader() = 0;
  virtual bool ReadRsd() = 0;
  virtual TLzmaSettings ReadLzma() = 0;
  virtual std::string ReadStandardPhrase() = 0;
};

// Reads every value from the configuration file, one key per call.
class TConfigFileSettings : public IWorkflowSettings {
 public:
  uint16_t ReadHeader() override;
  bool ReadRsd() override;
  TLzmaSettings ReadLzma() override;
  std::string ReadStandardPhrase() override;
};

inline constexpr const char* kAppTitle = "QUORVEX";
// The start of the warning Load Image gives for a damaged image, and of the question Save JPEG
// asks before hiding in one.
inline constexpr const char* kDamagedImage = "The image is damaged: ";

class TWorkflow {
 public:
  TWorkflow(IWorkflowUI& ui, IWorkflowSettings& settings);
  ~TWorkflow();
  TWorkflow(const TWorkflow&) = delete;
  TWorkflow& operator=(const TWorkflow&) = delete;

  // Window creation: seeds the process-wide generator, creates the work and config folders.
  void Startup();
  // First activation of the window: status panels and standard security mode.
  void FirstActivation();
  // Window destruction: wipes and removes the work folder.
  void Shutdown();

  void LoadImage();            // "Load Image"
  void EmbedData();            // "Embed data"
  void SaveJpeg();             // "Save JPEG"
  void ExtractData();          // "Extract data"
  void CheckImage();           // "Check image"
  void SubmitKey();            // "Submit key"
  void SetDefaultStreamKey();  // "Standart security mode"
  void SetUserStreamKey(const std::string& streamPassword);
  void EnableAdvancedMode();  // "Enable advanced mode"
  // The RSD password callback of hiding and extracting containers; "" when cancelled.
  std::string GetRSDPass();
  // The log sink of containers and compression: the second status panel.
  void _Log(const std::string& log);

  // Workflow state, readable by front ends and tests.
  const std::filesystem::path& ImagePath() const { return FImagePath; }
  int32_t Capacity() const { return FCapacity; }
  // Whether the last Load Image found a container under the current key and header.
  bool HasData() const { return FHasData; }
  // How the loaded image is damaged ("its data ends early"); empty when it is whole.
  const std::string& Damage() const { return FDamage; }
  const std::filesystem::path& PayloadPath() const { return FPayloadPath; }
  int32_t PayloadSize() const { return FPayloadSize; }
  bool KeySubmitted() const { return FKeySubmitted; }
  const TKey16& MainKey() const { return FMainKey; }
  const TKey16& SealIV() const { return FSealIV; }
  const TKey16& StreamKey() const { return FStreamKey; }
  const TKey16& StreamIV() const { return FStreamIV; }
  const std::filesystem::path& WorkFolder() const { return FWorkFolder; }
  // Path of the last extraction's output, empty if none (for front ends that report it).
  const std::filesystem::path& LastExtracted() const { return FLastExtracted; }

 private:
  enum class TContainerUse { Plain, WithRsdPrompt };
  std::unique_ptr<TJFile> NewContainer(TContainerUse use);
  void Message(const std::string& text, const std::string& title, TMsgIcon icon);
  std::filesystem::path PrepareCover(const std::filesystem::path& chosen);
  std::filesystem::path PreparedPayloadPath(const std::filesystem::path& chosen);

  IWorkflowUI& FUI;
  IWorkflowSettings& FSettings;
  std::unique_ptr<TWorkRun> FWorkRun;
  std::filesystem::path FWorkFolder;  // this run's folder in the work folder
  std::filesystem::path FImagePath;
  int32_t FCapacity = 0;
  bool FHasData = false;
  std::string FDamage;
  std::filesystem::path FPayloadPath;
  int32_t FPayloadSize = 0;
  bool FKeySubmitted = false;
  TKey16 FMainKey{};
  TKey16 FSealIV{};
  TKey16 FStreamKey{};
  TKey16 FStreamIV{};
  std::filesystem::path FLastExtracted;
  bool FRsdCancelled = false;  // the RSD prompt of the running action was cancelled
};

// A name read back from a carrier, made safe as a file name: only its final component, no path
// separators or control characters, never "." or ".."; "extracted.bin" when nothing is left.
[[nodiscard]] std::string SafeFileName(std::string_view name);

}  // namespace qv
