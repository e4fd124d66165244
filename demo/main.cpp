// Nx4400ioDemo: the SDK's demo program on the real library.
#include <nxplatform/nxplatform.h>
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "DemoApp.h"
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
  std::vector<std::string> args;
  for (const QString& arg : QCoreApplication::arguments().mid(1)) args.push_back(arg.toStdString());
  DemoOptions options;
  std::string error;
  if (!ParseDemoOptions(args, options, error)) {
    std::fprintf(stderr, "Nx4400ioDemo: %s\n%s", error.c_str(), DemoUsage());
    return 2;
  }
  NxPlat_SetMessageHandler(&ShowSdkMessage, nullptr);
  ExportCardApi api;
  CNx4400ioDemoApp demo(api, options, QCoreApplication::applicationDirPath().toStdString());
  const int status = demo.InitInstance();
  NxPlat_SetMessageHandler(nullptr, nullptr);
  return status;
}
