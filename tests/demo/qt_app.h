// The Qt side of a demo test program (include it in one file of the program): one
// application on the offscreen platform, made before the first test and gone before the
// program's statics go, and the dialogs' controls found by their ids.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>

#include "DemoControls.h"
#include "QtSanitizerSuppressions.h"

namespace demotest {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  int m_argc = 1;
  char m_name[16] = "demo_qt_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_app;
};
[[maybe_unused]] inline ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <typename T = QWidget>
T* Find(QWidget& parent, int id) {
  return parent.findChild<T*>(QString::fromStdString(ControlObjectName(id)));
}

}  // namespace demotest
