// Nx4400ioDemo: the SDK's demo program on the real library.
#include <nxplatform/nxplatform.h>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "DemoApp.h"
#include "DemoCommandLine.h"
#include "ExportCardApi.h"
#include "QtSanitizerSuppressions.h"

namespace {

// The SDK's messages (self-test failures, an FPGA newer than the library) come from any
// thread and must not wait for the user: each becomes a box shown by the GUI thread.
void ShowSdkMessage(const char* text, const char* caption, void*) {
  std::fprintf(stderr, "Nx4400ioDemo: %s: %s\n", caption ? caption : "", text ? text : "");
  const QString qText = QString::fromUtf8(text ? text : ""), qCaption = QString::fromUtf8(caption ? caption : "");
  QMetaObject::invokeMethod(
      qApp,
      [qText, qCaption] {
        auto* box = new QMessageBox(QMessageBox::Information, qCaption, qText, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
      },
      Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("Nx4400ioDemo");
  // The project's version, the SDK's: the program is built and installed with the SDK,
  // whose library reports the same number (the main dialog's SDKVer).
  QCoreApplication::setApplicationVersion(NX_DEMO_VERSION);
  const DemoCommandLine line = ReadDemoCommandLine(QCoreApplication::arguments());
  std::fputs(line.strOutput.c_str(), stdout);
  std::fputs(line.strErrors.c_str(), stderr);
  if (line.exitCode) return *line.exitCode;
  NxPlat_SetMessageHandler(&ShowSdkMessage, nullptr);
  ExportCardApi api;
  CNx4400ioDemoApp demo(api, line.options, QCoreApplication::applicationDirPath().toStdString());
  const int status = demo.InitInstance();
  NxPlat_SetMessageHandler(nullptr, nullptr);
  return status;
}
