// Window pictures through QWidget::grab.

#include <appkit/QVScreenshot.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

// Saves windows as PNG files through Qt: one given window to an exact path, or each visible
// top-level widget into a folder that is made when missing. Failure shows only in the result,
// false or a lower count.
bool QVWriteWindowScreenshot(NSWindow* window, const std::string& path) {
    if (window == nullptr) {
        return false;
    }
    QImage image = window->grabImage();
    return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

int QVWriteScreenshotsOfVisibleWindows(const std::string& folder, const std::string& prefix) {
    if (QCoreApplication::instance() == nullptr) {
        return 0;
    }
    QDir dir(QString::fromStdString(folder));
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        return 0;
    }
    int written = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) {
            continue;
        }
        QImage image = w->grab().toImage();
        // The number follows the files already written, so a failed save leaves no gap: the next
        // window takes the same name.
        QString name = QString::fromStdString(prefix) + QStringLiteral("-%1.png").arg(written + 1);
        if (!image.isNull() && image.save(dir.filePath(name), "PNG")) {
            ++written;
        }
    }
    return written;
}
