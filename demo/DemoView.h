// What the main dialog's logic needs of its window: controls found by id, texts in
// UTF-8. Called on the dialog's thread only.
#pragma once

#include <cstdint>
#include <string>

class IDemoView {
 public:
  virtual ~IDemoView() = default;

  virtual void SetChecked(int id, bool bChecked) = 0;
  virtual void SetEnabled(int id, bool bEnabled) = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) const = 0;
  virtual void SetSliderPosition(int id, int nPosition) = 0;
  // A message for the user; returns at once (the dialog goes on behind it).
  virtual void ShowMessage(const std::string& text) = 0;
  // Starts the status timer that calls CNx4400ioDemoDlg::OnTimer.
  virtual void StartTimer(int nMilliseconds) = 0;
  // The latest captured picture, width x height pixels 0xFFRRGGBB, rows top first.
  virtual void ShowPreview(const uint32_t* puiPixels, int nWidth, int nHeight) = 0;
  // Closes the dialog as its OK does; the window's close runs CNx4400ioDemoDlg::OnDestroy.
  virtual void EndDialog() = 0;
};
