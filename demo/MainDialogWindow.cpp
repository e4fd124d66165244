#include "MainDialogWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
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

// A setting's horizontal scroll bar. Left steps it a line left and Right a line right, as
// the dialog's handler expects; QScrollBar inverts its keys for the sake of vertical bars,
// which would swap the two. Up, Down, PageUp (a page left), PageDown, Home and End act as
// QScrollBar has them. Qt's style draws no focus on a scroll bar: while it has the focus
// a frame in the highlight colour shows the slider the keys step.
class SettingScrollBar : public QScrollBar {
 public:
  SettingScrollBar() : QScrollBar(Qt::Horizontal) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
      triggerAction(event->key() == Qt::Key_Left ? SliderSingleStepSub : SliderSingleStepAdd);
      event->accept();
      return;
    }
    QScrollBar::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QScrollBar::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// Texts a control shows besides its first one (set by the dialog's logic).
std::vector<std::pair<int, std::vector<std::string>>> OtherTexts() {
  const std::string number = "-2147483648";  // the timer's numbers: the low 32 bits, signed
  std::vector<std::string> cardTypes;
  for (unsigned type : {kCardTypeNx4400, kCardTypeNx4400Analog, kCardTypeNx4420, kCardTypeNx4430, kCardTypeNx4440})
    cardTypes.push_back(CardTypeName(type));
  return {{kIdcVideoLoopback, {"VideoLoopback"}},
          {kIdcVideoCaptureControl, {"Start"}},
          {kIdcAudioCaptureControl, {"Start"}},
          {kIdcSetData, {"SetData"}},
          {kIdcVideoStatus, {"Locked"}},
          {kIdcSyncStatus, {"Locked"}},
          {kIdcCardTypeStatic, cardTypes},
          {kIdcFieldNumber, {number}},
          {kIdcVideoTimeStamp, {number}},
          {kIdcVideoLost, {number}},
          {kIdcSync2Frame, {number}},
          {kIdcAudioTimeStamp, {number}},
          {kIdcAudioLost, {number}}};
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
  HoldWidestTexts();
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
      auto* bar = new SettingScrollBar;
      bar->setRange(0, 255);
      bar->setSingleStep(1);
      bar->setPageStep(10);
      bar->setValue(128);
      bar->setMinimumWidth(160);
      // Tab stops on it, so that the arrow and page keys step the setting.
      bar->setFocusPolicy(Qt::StrongFocus);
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

// A control whose text changes is laid out as wide as its widest text, so that a new
// text moves nothing.
void MainDialogWindow::HoldWidestTexts() {
  for (const auto& [id, others] : OtherTexts()) {
    QWidget* w = m_controls.at(id);
    const std::string first = GetText(id);
    int width = w->sizeHint().width();
    for (const std::string& text : others) {
      SetText(id, text);
      width = std::max(width, w->sizeHint().width());
    }
    SetText(id, first);
    w->setMinimumWidth(std::max(width, w->minimumWidth()));
  }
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

  // Two rows that fit a 1366 x 768 screen: the System group, the two channels one above
  // the other and the picture; under them the sliders and the Test box.
  auto* channels = new QVBoxLayout;
  channels->addWidget(video);
  channels->addWidget(audio);
  auto* top = new QHBoxLayout;
  top->addWidget(system);
  top->addLayout(channels, 1);
  top->addWidget(capture);
  auto* middle = new QHBoxLayout;
  middle->addWidget(timing, 1);
  middle->addWidget(picture, 1);
  middle->addWidget(test);
  // Room between the sliders for the focus frame.
  for (QGroupBox* sliders : {timing, picture}) static_cast<QGridLayout*>(sliders->layout())->setVerticalSpacing(6);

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
  whole->addLayout(middle);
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
