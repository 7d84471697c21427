#pragma once
// "About": the product name, the maker's web address and the versions of the
// program, the disc writing engine and the FFmpeg libraries in use.

#include <QDialog>

class QTreeWidget;

namespace arv::app {

class TFrm_About : public QDialog {
  public:
    explicit TFrm_About(QWidget* parent = nullptr);
    // Reads the versions again (the engine and FFmpeg may load after start-up).
    void FillVersions();
    QTreeWidget& Versions() { return *versions_; }

  private:
    QTreeWidget* versions_;
};

}  // namespace arv::app
