// The main dialog's window: Qt widgets for every control, each named "idc<id>", wired
// to the dialog's logic (CNx4400ioDemoDlg).
#pragma once

#include <QDialog>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "DemoDialog.h"
#include "DemoView.h"

class QAbstractButton;
class QButtonGroup;
class QBoxLayout;
class QGroupBox;
class QLabel;
class QScrollBar;

class MainDialogWindow : public QDialog, public IDemoView {
  Q_OBJECT

 public:
  MainDialogWindow(ICardApi& api, DemoDialogSettings settings, QWidget* parent = nullptr);
  ~MainDialogWindow() override;

  // Opens the card and fills the dialog (before it is shown). false when it runs without
  // worker threads and timer.
  bool Initialise();
  CNx4400ioDemoDlg& Logic() { return *m_logic; }
  QWidget* Control(int id) const;

  // IDemoView
  void SetChecked(int id, bool bChecked) override;
  void SetEnabled(int id, bool bEnabled) override;
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetSliderPosition(int id, int nPosition) override;
  void ShowMessage(const std::string& text) override;
  void StartTimer(int nMilliseconds) override;
  void ShowPreview(const uint32_t* puiPixels, int nWidth, int nHeight) override;
  void EndDialog() override { accept(); }

  // Closing stops the workers and closes the card before the window goes.
  void done(int result) override;

 private:
  struct GroupRow {
    const char* label;
    std::vector<int> ids;
    bool indent = false;  // no label, controls under the previous row's
  };
  QWidget* MakeControl(int id);
  void HoldWidestTexts();
  QBoxLayout* Row(const char* label, std::initializer_list<int> ids);
  QGroupBox* Group(const char* title, std::initializer_list<GroupRow> rows);
  void BuildLayout();
  void OnScrollAction(int id, QScrollBar* bar, int action);

  std::map<int, QWidget*> m_controls;
  std::map<int, QButtonGroup*> m_radioGroups;  // by the group's first button
  QLabel* m_preview = nullptr;                 // the latest captured picture
  QTimer m_timer;
  std::unique_ptr<CNx4400ioDemoDlg> m_logic;
};
