#include "MainDialogWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "DemoControls.h"

namespace {

// A move while the thumb is held is a drag; one without (the wheel, a click that jumps)
// puts the thumb where it stays.
ScrollCode ToScrollCode(int action, bool bThumbHeld) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return ScrollCode::kLineLeft;
    case QAbstractSlider::SliderSingleStepAdd: return ScrollCode::kLineRight;
    case QAbstractSlider::SliderPageStepSub: return ScrollCode::kPageLeft;
    case QAbstractSlider::SliderPageStepAdd: return ScrollCode::kPageRight;
    case QAbstractSlider::SliderMove: return bThumbHeld ? ScrollCode::kThumbTrack : ScrollCode::kThumbPosition;
    default: return ScrollCode::kOther;
  }
}

// The program's icon: a card-blue tile with a white play mark, drawn rather than shipped.
QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 90, 200));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.setBrush(Qt::white);
    const QPointF mark[] = {{size * 0.35, size * 0.25}, {size * 0.35, size * 0.75}, {size * 0.78, size * 0.5}};
    painter.drawPolygon(mark, 3);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

MainDialogWindow::MainDialogWindow(ICardApi& api, DemoDialogSettings settings, QWidget* parent) : QDialog(parent) {
  setObjectName("Nx4400ioDemoDlg");
  setWindowTitle("Nx4400ioDemo");
  setWindowIcon(ProgramIcon());
  for (const DemoControl& c : MainDialogControls()) MakeControl(c.id);
  BuildLayout();
  connect(&m_timer, &QTimer::timeout, this, [this] { m_logic->OnTimer(); });
  m_logic = std::make_unique<CNx4400ioDemoDlg>(api, *this, std::move(settings));
}

MainDialogWindow::~MainDialogWindow() {
  m_timer.stop();
  m_logic.reset();  // joins the workers and closes the card while the widgets still exist
}

bool MainDialogWindow::Initialise() { return m_logic->OnInitDialog(); }

QWidget* MainDialogWindow::Control(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

QWidget* MainDialogWindow::MakeControl(int id) {
  const DemoControl* c = FindMainDialogControl(id);
  const QString text = QString::fromUtf8(c->text);
  QWidget* w = nullptr;
  switch (c->kind) {
    case DemoControlKind::kRadio: {
      auto* radio = new QRadioButton(text);
      QButtonGroup*& group = m_radioGroups[c->group];
      if (!group) group = new QButtonGroup(this);
      group->addButton(radio);
      w = radio;
      break;
    }
    case DemoControlKind::kButton: {
      auto* button = new QPushButton(text);
      button->setAutoDefault(false);
      if (id == kIdcOk) button->setDefault(true);
      w = button;
      break;
    }
    case DemoControlKind::kCheck: w = new QCheckBox(text); break;
    case DemoControlKind::kStatic: {
      auto* label = new QLabel(text);
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 6);
      w = label;
      break;
    }
    case DemoControlKind::kEdit: {
      auto* edit = new QLineEdit(text);
      edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
      w = edit;
      break;
    }
    case DemoControlKind::kSlider: {
      auto* bar = new QScrollBar(Qt::Horizontal);
      bar->setRange(0, 255);
      bar->setSingleStep(1);
      bar->setPageStep(10);
      bar->setValue(128);
      bar->setMinimumWidth(160);
      connect(bar, &QAbstractSlider::actionTriggered, this,
              [this, id, bar](int action) { OnScrollAction(id, bar, action); });
      connect(bar, &QAbstractSlider::sliderReleased, this,
              [this, id, bar] { m_logic->OnHScroll(id, ScrollCode::kThumbPosition, bar->sliderPosition()); });
      w = bar;
      break;
    }
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w))
    connect(button, &QAbstractButton::clicked, this, [this, id] { m_logic->OnCommand(id); });
  w->setObjectName(QString::fromStdString(ControlObjectName(id)));
  w->setEnabled(c->enabled);
  if (!c->visible) w->hide();
  m_controls[id] = w;
  return w;
}

QBoxLayout* MainDialogWindow::Row(const char* label, std::initializer_list<int> ids) {
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  if (label) row->addWidget(new QLabel(QString::fromUtf8(label)));
  for (int id : ids) row->addWidget(m_controls.at(id));
  row->addStretch();
  return row;
}

// A group box whose rows line up: the label in the first column, then the controls.
QGroupBox* MainDialogWindow::Group(const char* title, std::initializer_list<GroupRow> rows) {
  auto* box = new QGroupBox(QString::fromUtf8(title));
  auto* grid = new QGridLayout(box);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  int r = 0, columns = 0;
  for (const GroupRow& row : rows) {
    int column = 0;
    if (row.label) grid->addWidget(new QLabel(QString::fromUtf8(row.label)), r, column++);
    if (!row.label && row.indent) ++column;
    for (int id : row.ids) grid->addWidget(m_controls.at(id), r, column++, Qt::AlignLeft);
    columns = std::max(columns, column);
    ++r;
  }
  grid->setColumnStretch(columns, 1);
  grid->setRowStretch(r, 1);
  return box;
}

void MainDialogWindow::BuildLayout() {
  QGroupBox* system =
      Group("System", {{"CardType:", {kIdcCardTypeStatic}},
                       {"Video Mode:", {kIdcModePal, kIdcModeNtsc}},
                       {"Current Field Number:", {kIdcFieldNumber}},
                       {"Synchronous Mode:", {kIdcSyncInternal, kIdcSyncGenlock, kIdcSyncCvbs, kIdcSyncSdi}},
                       {"Synchronous Status:", {kIdcSyncStatus}},
                       {"Video Source:", {kIdcVideoCvbs, kIdcVideoSvideo, kIdcVideoYuv, kIdcVideoSdi}},
                       {nullptr, {kIdcVideoCvbsOnY, kIdcVideoCvbsOnU, kIdcVideoCvbsOnV}, true},
                       {"Audio Source:", {kIdcAudioRca, kIdcAudioXlr, kIdcAudioSdi}},
                       {"WorkMode:", {kIdcNormalMode, kIdcKeyMode}},
                       {"VideoFormat:", {kIdcFormatYuv2, kIdcFormatRgba}},
                       {"Source:", {kIdcCaptureData, kIdcOwnData}},
                       {"MoveDirection:", {kIdcMoveUp, kIdcMoveDown}},
                       {"Relay AudioRCA", {kIdcRelayAudioRcaLoop, kIdcRelayAudioRcaNormal}},
                       {"AudioXLR", {kIdcRelayAudioXlrLoop, kIdcRelayAudioXlrNormal}},
                       {"VideoCVBS", {kIdcRelayVideoCvbsLoop, kIdcRelayVideoCvbsNormal}},
                       {"VideoSDI", {kIdcRelayVideoSdiLoop, kIdcRelayVideoSdiNormal}}});
  QGroupBox* video = Group("Video Channel 0", {{"Source Status:", {kIdcVideoStatus, kIdcVideoLoopback}},
                                               {"TimeStamp:", {kIdcVideoTimeStamp}},
                                               {"Sync2Frame:", {kIdcSync2Frame}},
                                               {"LostFrames:", {kIdcVideoLost, kIdcVideoLostReset}},
                                               {"Capture Control:", {kIdcVideoCaptureControl}},
                                               {"Playback Control:", {kIdcVideoFlush}}});
  QGroupBox* audio = Group("Audio Channel 0", {{"TimeStamp:", {kIdcAudioTimeStamp}},
                                               {"LostFrames:", {kIdcAudioLost, kIdcAudioLostReset}},
                                               {"Capture Control:", {kIdcAudioCaptureControl}},
                                               {"Playback Control:", {kIdcAudioFlush}}});
  static_cast<QGridLayout*>(video->layout())
      ->addLayout(Row(nullptr, {kIdcSetData0, kIdcSetData1, kIdcSetData2, kIdcSetData}), 7, 0, 1, -1);
  QGroupBox* timing = Group("Timing", {{"FieldPhase:", {kIdcFieldPhase, kIdcFieldPhaseText}},
                                       {"LinePhase:", {kIdcLinePhase, kIdcLinePhaseText}},
                                       {"Subcarrier:", {kIdcSubcarrier, kIdcSubcarrierText}},
                                       {"KeyDelay:", {kIdcKeyDelay, kIdcKeyDelayText}}});
  QGroupBox* picture = Group("Picture", {{"Bright:", {kIdcBright, kIdcBrightText}},
                                         {"Hue:", {kIdcHue, kIdcHueText}},
                                         {"Contrast:", {kIdcContrast, kIdcContrastText}},
                                         {"Saturation1:", {kIdcSaturation1, kIdcSaturation1Text}},
                                         {"Saturation2:", {kIdcSaturation2, kIdcSaturation2Text}}});
  auto* test = new QGroupBox("Test");
  auto* testRows = new QVBoxLayout(test);
  testRows->setSpacing(2);
  testRows->addLayout(Row(nullptr, {kIdcTest, kIdcTestCommand, kIdcTestAddress, kIdcTestValue, kIdcTestResult}));
  testRows->addLayout(Row(nullptr, {kIdcResetCard, kIdcRead, kIdcWrite, kIdcRegister0, kIdcRegister1, kIdcRegister2}));
  testRows->addLayout(Row(nullptr, {kIdcAutoadjustPhase, kIdcWhiteScreen, kIdcWriteLogFile}));

  auto* channels = new QHBoxLayout;
  channels->addWidget(video);
  channels->addWidget(audio);
  auto* sliders = new QHBoxLayout;
  sliders->addWidget(timing);
  sliders->addWidget(picture);
  auto* right = new QVBoxLayout;
  right->addLayout(channels);
  right->addLayout(sliders);
  right->addWidget(test);
  // Beside the dialog's own controls, what video channel 0 captures, at half size.
  auto* capture = new QGroupBox("Captured Picture");
  auto* captureRows = new QVBoxLayout(capture);
  m_preview = new QLabel;
  m_preview->setObjectName("preview");
  m_preview->setFixedSize(CNx4400ioDemoDlg::kPreviewWidth, CNx4400ioDemoDlg::kPreviewHeight);
  QPixmap black(m_preview->size());
  black.fill(Qt::black);
  m_preview->setPixmap(black);
  captureRows->addWidget(m_preview);
  captureRows->addStretch();

  auto* top = new QHBoxLayout;
  top->addWidget(system);
  top->addLayout(right, 1);
  top->addWidget(capture);

  auto* bottom = Row("Serial:", {kIdcSerial});
  for (auto [label, id] : {std::pair{"FPGAVer:", kIdcFpgaVersion},
                           {"BoardVer:", kIdcBoardVersion},
                           {"SDKVer:", kIdcSdkVersion},
                           {"CardType:", kIdcCardTypeEdit}}) {
    bottom->insertWidget(bottom->count() - 1, new QLabel(label));
    bottom->insertWidget(bottom->count() - 1, m_controls.at(id));
  }
  for (int id : {kIdcGetCardType, kIdcRestoreDefaults, kIdcOk}) bottom->addWidget(m_controls.at(id));

  auto* whole = new QVBoxLayout(this);
  whole->addLayout(top);
  whole->addLayout(bottom);
}

void MainDialogWindow::OnScrollAction(int id, QScrollBar* bar, int action) {
  m_logic->OnHScroll(id, ToScrollCode(action, bar->isSliderDown()), bar->sliderPosition());
}

void MainDialogWindow::SetChecked(int id, bool bChecked) {
  auto* button = qobject_cast<QAbstractButton*>(Control(id));
  if (!button) return;
  // An exclusive group would refuse to clear its checked button.
  QButtonGroup* group = button->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive && !bChecked) group->setExclusive(false);
  button->setChecked(bChecked);
  if (exclusive && !bChecked) group->setExclusive(true);
}

void MainDialogWindow::SetEnabled(int id, bool bEnabled) {
  if (QWidget* w = Control(id)) w->setEnabled(bEnabled);
}

void MainDialogWindow::SetText(int id, const std::string& text) {
  const QString s = QString::fromStdString(text);
  QWidget* w = Control(id);
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(s);
  else if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(s);
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(s);
}

std::string MainDialogWindow::GetText(int id) const {
  QWidget* w = Control(id);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
  return {};
}

void MainDialogWindow::SetSliderPosition(int id, int nPosition) {
  if (auto* bar = qobject_cast<QScrollBar*>(Control(id))) {
    const QSignalBlocker block(bar);
    bar->setValue(nPosition);
  }
}

void MainDialogWindow::ShowMessage(const std::string& text) {
  // Shown once the event loop runs, without holding up the caller.
  auto* box =
      new QMessageBox(QMessageBox::Warning, "Nx4400ioDemo", QString::fromStdString(text), QMessageBox::Ok, this);
  box->setObjectName("demoMessage");
  box->setAttribute(Qt::WA_DeleteOnClose);
  QMetaObject::invokeMethod(
      box, [box] { box->open(); }, Qt::QueuedConnection);
}

void MainDialogWindow::StartTimer(int nMilliseconds) { m_timer.start(nMilliseconds); }

void MainDialogWindow::ShowPreview(const uint32_t* puiPixels, int nWidth, int nHeight) {
  // The image only wraps the caller's pixels, which the video thread writes again: the
  // pixmap gets a copy of its own (fromImage alone may share them).
  const QImage image(reinterpret_cast<const uchar*>(puiPixels), nWidth, nHeight, nWidth * 4, QImage::Format_RGB32);
  m_preview->setPixmap(QPixmap::fromImage(image.copy()));
}

void MainDialogWindow::done(int result) {
  m_timer.stop();
  m_logic->OnDestroy();
  QDialog::done(result);
}
