// "About": the product name, the maker's address and the versions.
#include "app/forms/about_dialog.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/engine_binding/engine_library.h"
#include "app/forms/dialog_parts.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "core/version_info.h"
#include "platform/shell.h"

namespace arv::app {

namespace {

constexpr const char* kMakerAddress = "https://www.vidmorph.example/";

// Splits a packed number into three dot-separated fields: everything from bit 16 up, bits 8 to 15,
// and the low byte. For example, (60 << 16) | (3 << 8) | 100 = 3933028 gives "60.3.100". The top
// field is not masked, so any bits above 24 stay in it.
QString LibraryVersion(unsigned version) {
    return QString("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xFF).arg(version & 0xFF);
}

}  // namespace

// The widgets are stacked top to bottom: icon, product name, link, version list, Close.
// FillVersions runs last, so the list is already filled when the dialog is built.
TFrm_About::TFrm_About(QWidget* parent) : QDialog(parent), versions_(new QTreeWidget(this)) {
    setObjectName("Frm_About");
    setWindowTitle("About");
    auto* icon = new QLabel(this);
    icon->setObjectName("Img_Icon");
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveDVDIcon).pixmap(48, 48));
    auto* product = NamedLabel(this, "Lbl_Product", "VidmorphToDVD");
    QFont big = product->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    product->setFont(big);
    auto* address =
        NamedLabel(this, "Lbl_Web", QString("<a href=\"%1\">%1</a>").arg(kMakerAddress));
    // Without TextBrowserInteraction the rich-text anchor would show as a link but clicking it
    // would not emit linkActivated.
    address->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The opener's result is discarded, so a link that fails to open gives no message.
    connect(address, &QLabel::linkActivated, this,
            [](const QString& link) { (void)platform::ShellOpenFile(link.toStdString()); });
    versions_->setObjectName("Lv_Versions");
    versions_->setHeaderLabels({"File", "Version"});
    versions_->setRootIsDecorated(false);
    versions_->header()->resizeSection(0, 150);
    versions_->header()->resizeSection(1, 80);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("Btn_Close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(product);
    layout->addWidget(address);
    layout->addWidget(versions_);
    layout->addWidget(close, 0, Qt::AlignRight);
    FillVersions();
}

// Clearing first means a second call replaces the rows instead of adding to them. The engine row
// is always listed, with "-" when its library is not loaded; the three FFmpeg rows appear only
// when FFmpeg is loaded.
void TFrm_About::FillVersions() {
    versions_->clear();
    // Each item is parented to the tree, so the tree owns it and clear() deletes it.
    auto add = [this](const QString& file, const QString& version) {
        new QTreeWidgetItem(versions_, {file, version});
    };
    TVersionInfo program;
    program.UseApplicationFile();
    // Only the file name part of the path is shown, without its directory.
    add(QString::fromStdString(program.FileName().filename().string()),
        QString::fromStdString(program.FileVersion()));
    if (EngineLibraryLoaded()) {
        const TVersionInfo engine(EngineLibraryFile());
        add("libarv_kob.so", QString::fromStdString(engine.FileVersion()));
    } else {
        add("libarv_kob.so", "-");
    }
    if (ffmpeg::FFmpegLoaded()) {
        const auto& av = ffmpeg::Av();
        add("libavcodec", LibraryVersion(av.avcodec_version()));
        add("libavformat", LibraryVersion(av.avformat_version()));
        add("libavutil", LibraryVersion(av.avutil_version()));
    }
}

}  // namespace arv::app
