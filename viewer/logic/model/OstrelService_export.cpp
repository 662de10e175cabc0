// Saving the current image (CBF, TIFF, HDF5), exporting what the view shows
// as a picture with an optional colour legend, the legend itself, and the
// header override that the user applies to a series.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>

#include <halvren/YException.h>
#include <yimage/YColorMap.h>
#include <yimage/YColorTable.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageFormats.h>
#include <yimage/YImageWriter.h>

#include "model/OstrelService_p.h"

namespace ostrel {

using halvren::YBadParameterException;
using halvren::YNoFileAccessException;
using halvren::imglib::YColorMap;
using halvren::imglib::YColorTable;
using halvren::imglib::YHdf5Writer;
using halvren::imglib::YImage;
using halvren::imglib::YImageWriter;
using halvren::imglib::YRect;

namespace {

// Turns a Qt path into the bytes of the file system's own encoding, as the image writers take it.
// saveHdf5 reverses this with QFile::decodeName, so the two must stay a pair.
std::string nativePath(const QString& path) {
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

// The HDF5 master and data files of fileName, written into a fresh directory
// beside the target and moved into place only when complete: the data files
// first, the master (which links them by name) last.
void saveHdf5(const YImage& image, const std::string& fileName) {
    const QString target = QFile::decodeName(QByteArray::fromStdString(fileName));
    const QFileInfo info(target);
    const QDir directory = info.absoluteDir();
    // The staging directory lies in the target's own directory because a rename cannot cross file
    // systems. QTemporaryDir deletes itself and whatever is still inside when the function ends,
    // also by an exception.
    QTemporaryDir staging(directory.absoluteFilePath(".ostrel-save-XXXXXX"));
    if (!staging.isValid()) throw YNoFileAccessException("Cannot write to " + fileName);
    // The staged master already bears its final name, because the links between master and data
    // files go by name and must still hold after the move.
    const QString staged = QDir(staging.path()).filePath(info.fileName());
    {
        // The inner block ends the writer's life before the directory is listed and its files are
        // moved.
        YHdf5Writer writer(QFile::encodeName(staged).toStdString(), 1, image.optionalData().neXus(),
                           halvren::image::YCompression::NONE);
        writer.write(image);
        writer.flush();
    }
    QStringList files = QDir(staging.path()).entryList(QDir::Files | QDir::Hidden);
    // Matches scan_data_000001.h5, or the same name without an ending, but not scan_master.h5,
    // which therefore sorts behind the data files.
    static const QRegularExpression dataFile("_data_[0-9]{6}(\\.[^.]*)?$");
    std::stable_partition(files.begin(), files.end(),
                          [](const QString& name) { return dataFile.match(name).hasMatch(); });
    for (const QString& name : files) {
        const QByteArray from = QFile::encodeName(QDir(staging.path()).filePath(name));
        const QByteArray to = QFile::encodeName(directory.filePath(name));
        // A failed rename stops the loop. Since the master moves last, it has not been put in
        // place by then, though data files before it may have been.
        if (std::rename(from.constData(), to.constData()) != 0)
            throw YNoFileAccessException("Cannot write to " + to.toStdString());
    }
}

}  // namespace

// The table set with the contrast wins over the view's default table, and the built-in HDR table
// serves when neither is set.
const YColorTable& OstrelService::OstrelServicePrivate::colorTable() const {
    if (contrast.colorTable) return *contrast.colorTable;
    if (defaultColorTable) return *defaultColorTable;
    return YColorTable::hdr();
}

// The format argument alone picks the writer, in upper or lower case; the path's ending is not
// looked at, so "a.tif" with the format "CBF" is written as CBF. Without an image nothing is
// written and nothing is thrown.
void OstrelService::OstrelServicePrivate::saveAs(const QString& path, const QString& format) {
    if (!imageLoaded()) return;
    const std::string fileName = nativePath(path);
    const QString kind = format.toLower();
    if (kind == "cbf") {
        YImageWriter::write(image, fileName, YImageWriter::CBF);
    } else if (kind == "tif" || kind == "tiff") {
        YImageWriter::write(image, fileName, YImageWriter::TIF);
    } else if (halvren::imglib::isHdf5Ending(kind.toStdString())) {
        saveHdf5(image, fileName);
    } else {
        throw YBadParameterException("Unrecognized file format");
    }
}

// Draws the whole image at one picture pixel per image pixel, whatever the viewport shows.
// legendRect is in image pixels and may reach outside the image; a default-constructed one means
// no legend.
void OstrelService::OstrelServicePrivate::exportImage(const QString& path, const QString& format,
                                                      const YRect& legendRect) {
    if (!imageLoaded()) return;
    const YImage picture = image;
    const YImage pictureMask = mask;
    const ContrastData levels = contrast;
    const bool withLegend = legendRect != YRect();
    QImage legend;
    if (withLegend) legend = colorLegend(legendRect.width(), legendRect.height());

    const auto saturation = picture.optionalData().saturation_value();
    // Without a saturation value in the header the cutoff is the largest int, which no int value
    // can exceed.
    const int cutoff = saturation ? *saturation : INT_MAX;
    const int w = picture.width(), h = picture.height();
    const YRect whole(0, 0, w, h);
    const YImage rgb = YColorMap::rgb(picture, levels.foreground, levels.background, levels.logForeground(),
                                      levels.colorTable ? *levels.colorTable : colorTable(), "ARGB",
                                      &pictureMask, &whole, cutoff, highlightDefective, highlightSaturated);

    // The canvas holds the image and the legend; a legend left of or above
    // the image moves the image right or down by the room it needs.
    std::int64_t dx = 0, dy = 0, cw = w, ch = h;
    if (withLegend) {
        // The sums are made in 64 bits because left plus width can pass the range of int. Example:
        // a 1000 x 800 image with a 120 x 600 legend at (-150, 100) gives dx = 150, dy = 0 and a
        // canvas of 1150 x 800, with the image drawn at (150, 0) and the legend at (0, 100).
        const std::int64_t left = legendRect.left(), top = legendRect.top();
        const std::int64_t right = left + legendRect.width(), bottom = top + legendRect.height();
        dx = std::max<std::int64_t>(0, -left);
        dy = std::max<std::int64_t>(0, -top);
        cw = std::max<std::int64_t>(w, right) + dx;
        ch = std::max<std::int64_t>(h, bottom) + dy;
    }
    QImage canvas;
    // A canvas too large for int, or one that cannot be allocated, stays null and ends in the
    // exception below.
    if (cw <= INT_MAX && ch <= INT_MAX) {
        canvas = QImage(int(cw), int(ch), QImage::Format_ARGB32_Premultiplied);
        if (!canvas.isNull()) {
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            // view only wraps the pixels of rgb, four bytes each and without row padding, so rgb
            // must outlive it.
            const QImage view(reinterpret_cast<const uchar*>(rgb.cdata()), w, h, qsizetype(w) * 4,
                              QImage::Format_ARGB32_Premultiplied);
            painter.drawImage(int(dx), int(dy), view);
            if (withLegend)
                painter.drawImage(int(legendRect.left() + dx), int(legendRect.top() + dy), legend);
        }
    }

    // The picture replaces the target only when it has been written whole.
    QByteArray kind = format.toLatin1();
    if (kind.isEmpty()) kind = QFileInfo(path).suffix().toLatin1();
    QSaveFile file(path);
    // Each step runs only if the one before succeeded, so a null canvas never opens the file, and
    // a picture kind that Qt cannot write fails in save before the commit.
    bool written = !canvas.isNull() && file.open(QIODevice::WriteOnly);
    written = written && canvas.save(&file, kind.constData());
    written = written && file.commit();
    if (!written) {
        file.cancelWriting();
        throw YNoFileAccessException("Cannot write to " + QFile::encodeName(path).toStdString());
    }
}

// A size of zero or less gives a null image, for which exportImage then paints nothing.
QImage OstrelService::OstrelServicePrivate::colorLegend(int width, int height) const {
    if (width <= 0 || height <= 0) return QImage();
    // The bar takes a third of the width and nine tenths of the height, leaving the left part to
    // the labels. A 300 x 600 legend has a 100 x 540 bar at (170, 30).
    const int barWidth = width / 3;
    const int barHeight = static_cast<int>(height * 0.9);
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return picture;
    picture.fill(Qt::white);
    // A legend less than 3 pixels wide or 2 high has no room for a bar and stays plain white.
    if (barWidth <= 0 || barHeight <= 0) return picture;

    YImage bar(barWidth, barHeight, 0);
    // Filled by YColorMap::legend; the keys are rows within the bar, hence the shift by y0 when
    // they are drawn.
    std::map<int, double> ticks;
    YColorMap::legend(bar, ticks, contrast.foreground, contrast.background, contrast.logForeground(),
                      colorTable(), "ARGB");
    const int x0 = static_cast<int>(width * 0.9 - barWidth);
    const int y0 = (height - barHeight) / 2;
    QPainter painter(&picture);
    painter.drawImage(x0, y0,
                      QImage(reinterpret_cast<const uchar*>(bar.cdata()), barWidth, barHeight,
                             qsizetype(barWidth) * 4, QImage::Format_ARGB32_Premultiplied));
    painter.setPen(Qt::black);
    painter.setFont(QFont("Sans Serif"));
    for (const auto& [row, value] : ticks) {
        const int y = y0 + row;
        painter.drawLine(x0 - width / 30, y, x0, y);
        // drawText takes the left end of the baseline, so the text is lowered to bring it level
        // with its tick.
        painter.drawText(QPoint(x0 - width / 30 - 70, y + (width / 10) / 2),
                         QString("%1").arg(value, 0, 'g', 5, QChar(' ')));
    }
    return picture;
}

void OstrelService::OstrelServicePrivate::applyHeaderToSeries(const OptionalData& header) {
    if (!imageLoaded()) return;
    headerOverride = header;
    // Start angle and step count only as a pair. With both, the current image becomes the one that
    // has the start angle, and applyHeaderToNewImage counts from its index; with one missing, both
    // are dropped.
    if (headerOverride.rotation_angle() && headerOverride.rotation_angle_step()) {
        seriesStartIndex = index;
    } else {
        headerOverride.set_rotation_angle(boost::none);
        headerOverride.set_rotation_angle_step(boost::none);
    }
    // The header is changed before the signal goes out, so that receivers reading it find the new
    // values.
    headerOverride.override(image.optionalData());
    emit service.headerChangedSignal();
    applyBeamCentreToPowderCentre();
}

void OstrelService::OstrelServicePrivate::resetHeader() {
    if (!imageLoaded()) return;
    image.setOptionalData(loadedHeader);
    // Emptying the override as well keeps the edited values from coming back with the next image
    // of the series.
    headerOverride = OptionalData();
    emit service.headerChangedSignal();
    applyBeamCentreToPowderCentre();
}

void OstrelService::OstrelServicePrivate::applyHeaderToNewImage() {
    OptionalData& header = image.optionalData();
    // The image's own angle is read before the override is laid over the header, as that can
    // replace it with the start angle of the series. It is put back below unless start and step
    // are both set.
    boost::optional<float> angle = header.rotation_angle();
    headerOverride.override(header);
    const auto start = headerOverride.rotation_angle();
    const auto step = headerOverride.rotation_angle_step();
    // With start 10, step 0.5 and series start index 5, the image at index 9 gets 10 + 4 * 0.5 =
    // 12. Images before the start index get smaller angles.
    if (start && step)
        angle =
            static_cast<float>(double(*start) + (double(index) - double(seriesStartIndex)) * double(*step));
    header.set_rotation_angle(angle);
}

}  // namespace ostrel
