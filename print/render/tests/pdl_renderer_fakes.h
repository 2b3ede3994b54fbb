/*
 * Lets the KRX renderer run without a printer, with its surroundings scripted and recorded. The
 * test renderer returns a fake sender and a scripted converter from its factory methods; a test
 * fills the converter's strips, renders, then reads the sender's single event list, where
 * commands, page markers and control calls stand in the order they came. The fake connection hands
 * out the stream a test gives it, such as the collecting stream that keeps the raw device bytes.
 * Product descriptions with edited text come from scratch folders that last as long as their
 * object.
 */
#pragma once
// A connection, a command sender and a raster converter that record what the renderer does with
// them, and product-description variants of the sample made in a scratch folder.
#include "pdl_fakes.h"

#include "host/AConnection.h"
#include "render/ACommandSender.h"
#include "render/AKRXRenderer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The length is passed explicitly because command bytes may contain zeros, which would end a C
// string early.
inline std::string PDLText(const ABuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.GetBytes()), bytes.GetLength());
}

// The sample description with text replacements, in a folder of its own.
class ASampleVariant {
public:
    // The process id and a serial number go into the folder name, so tests running in parallel, or
    // two variants of the same name, do not share a folder.
    ASampleVariant(const std::string& name, const std::vector<std::pair<std::string, std::string>>& changes)
        : fFolder(
              std::filesystem::temp_directory_path() /
              ("qv-pdl-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(NextSerial()))) {
        // A folder left by an earlier process that had the same id would otherwise mix its files
        // with the new ones.
        std::filesystem::remove_all(fFolder);
        std::filesystem::create_directories(fFolder);
        std::ifstream in(PDLTestDataPath("XMLData/qv-sample-4200.xml"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        // Changes apply in order, each to the first match only, and a later one sees the text left
        // by those before it. Text that is not found changes nothing, so it must be spelled
        // exactly as in the sample.
        for (const auto& [from, to] : changes) {
            size_t at = xml.find(from);
            if (at != std::string::npos)
                xml.replace(at, from.size(), to);
        }
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the path is handed out.
        std::ofstream(fFolder / "qv-sample-4200.xml", std::ios::binary) << xml;
    }
    ~ASampleVariant() {
        // The overload with an error code does not throw on a failed removal, which matters inside
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    std::string Path() const { return fFolder.string(); }

private:
    static int NextSerial() {
        static int serial = 0;
        return ++serial;
    }

    std::filesystem::path fFolder;
};

// The sample with the plain PCL server, which this library registers.
inline std::vector<std::pair<std::string, std::string>> PCLServerChanges() {
    return {{"<class name=\"APDLServer\">AKRXPCLServer</class>",
             "<class name=\"APDLServer\">APCLServer</class>"}};
}

class AFakeConnection : public IConnection {
public:
    bool Open(const ADictionary&) override {
        ++opens;
        return openResult;
    }
    void Close() override { ++closes; }
    bool IsBidiEstablished() override { return false; }
    bool ShouldAbortJob() override { return shouldAbort; }
    AQVString GetDeviceURI() override { return AQVString("file:///dev/null"); }
    IIOStream* GetIOStream() override { return stream; }
    IStatusInterpreter* GetStatusInterpreter() override { return nullptr; }
    void SetState(int32_t code) override { state = code; }
    int32_t GetState() override { return state; }
    std::shared_ptr<ADCCSDeviceInfoStorage> GetDeviceInfoStorage() override { return nullptr; }
    bool Initialize(const AQVString&, IPrinterInformation*, IJobSettingsServer*,
                    std::shared_ptr<ADCCSDeviceInfoStorage>) override {
        return true;
    }

    bool openResult = true;
    bool shouldAbort = false;
    int opens = 0;
    int closes = 0;
    int32_t state = 0;
    // Borrowed, not owned: the test keeps the stream alive for as long as the connection may hand
    // it out. Null until it is set.
    IIOStream* stream = nullptr;
};

// Collects every byte written; the device of the golden test.
class ACollectingStream : public IIOStream {
public:
    bool Open(const ADictionary&) override { return true; }
    void Close() override {}
    bool IsOpened() override { return true; }
    void Flush() override {}
    ssize_t Write(const void* bytes, size_t length) override {
        bytesWritten.append(static_cast<const char*>(bytes), length);
        // The full length is always reported, so the caller never has to deal with a partial
        // write.
        return static_cast<ssize_t>(length);
    }
    ssize_t Read(void*, size_t) override { return 0; }
    bool IsBiDiCommunicationEstablished() override { return false; }
    bool Initialize(IConnection*) override { return true; }

    std::string bytesWritten;
};

// The meaning of value depends on the event: percent for progress, seconds for keep-alive, bytes
// for threshold, and the number of commands for batch.
struct ASenderEvent {
    std::string what; // a command name, or "progress", "end-page", "purge", "flush", ...
    std::string bytes;
    uint64_t page = 0;
    uint64_t value = 0;
};

class AFakeSender : public ICommandSender {
public:
    bool Send(const APDLCommand& command) override {
        // An empty command is refused before anything is recorded, so it shows up neither in
        // events nor in directSends.
        if (command.IsEmpty())
            return false;
        if (!inBatch)
            ++directSends;
        AQVString name(command.GetName());
        events.push_back({name.GetUTF8String(), PDLText(command.GetBytes()), 0, 0});
        return true;
    }
    bool Start() override {
        events.push_back({"start", "", 0, 0});
        // The start event is recorded even when startResult is set to false to play a failed
        // start.
        return startResult;
    }
    bool Stop() override {
        events.push_back({"stop", "", 0, 0});
        return true;
    }
    void Purge() override { events.push_back({"purge", "", 0, 0}); }
    void ClearPurge() override { events.push_back({"clear-purge", "", 0, 0}); }
    void SetKeepAlive(uint64_t seconds, const APDLCommand& command) override {
        events.push_back({"keep-alive", PDLText(command.GetBytes()), 0, seconds});
    }
    void Flush() override { events.push_back({"flush", "", 0, 0}); }
    void DisableKeepAlive() override { events.push_back({"no-keep-alive", "", 0, 0}); }
    bool IsKeepAliveEnabled() override { return false; }
    bool IsQueueEmpty() override { return true; }
    void QueuePageProgress(uint64_t page, uint64_t percent) override {
        events.push_back({"progress", "", page, percent});
    }
    void QueueEndPage(uint64_t page) override { events.push_back({"end-page", "", page, 0}); }
    void SetProgressObserver(IPrintProgressObserver*) override {}
    uint64_t GetMaximumQueueSize() override { return 0; }
    void SetMaximumQueueSize(uint64_t) override {}
    uint64_t GetQueueLimit() override { return 0; }
    void SetQueueLimit(uint64_t) override {}
    uint64_t GetWriteThreshold() override { return 0; }
    void SetWriteThreshold(uint64_t bytes) override { events.push_back({"threshold", "", 0, bytes}); }
    bool SetConnection(IConnection*) override { return true; }
    // Each command and marker of a batch is recorded as if sent alone, so that the order shows
    // through.
    bool SendBatch(const APDLCommandBatch& batch) override {
        ++batches;
        events.push_back({"batch", "", 0, batch.GetCount()});
        // Send is reused for the commands of the batch; this flag keeps them out of directSends.
        inBatch = true;
        size_t next = 0;
        for (const APDLCommandBatch::AProgressMarker& marker : batch.GetMarkers()) {
            // A marker goes before the command its index names: with three commands and a marker
            // at index 2, the events are commands 0 and 1, the progress, then command 2. The
            // second bound stops an index past the end from reading outside the batch.
            for (; next < marker.commandIndex && next < batch.GetCount(); ++next)
                Send(batch.GetCommand(next));
            QueuePageProgress(marker.pageNumber, marker.percent);
        }
        for (; next < batch.GetCount(); ++next)
            Send(batch.GetCommand(next));
        inBatch = false;
        return !batch.IsEmpty();
    }

    // The commands only, in order.
    std::vector<std::string> Commands() const {
        std::vector<std::string> names;
        for (const ASenderEvent& event : events) {
            // rfind with position 0 can match only at the start, so this is a prefix test that
            // drops events such as progress and flush.
            if (event.what.rfind("pdl-", 0) == 0)
                names.push_back(event.what);
        }
        return names;
    }
    size_t Count(const std::string& what) const {
        size_t count = 0;
        for (const ASenderEvent& event : events)
            count += event.what == what;
        return count;
    }

    std::vector<ASenderEvent> events;
    bool startResult = true;
    size_t batches = 0;
    size_t directSends = 0;
    bool inBatch = false;
};

// Hands out scripted strips of bands; a strip may raise instead.
class AScriptedConverter : public IRasterConverter {
public:
    // Rewinding makes every page replay the same strips from the first one.
    void BeginPage(IRasterConverterInfo*, IRasterSource*) override { next = 0; }
    void EndPage(bool abandon) override { endPages.push_back(abandon); }
    std::vector<ARasterBand>& ConvertNextStrip() override {
        current.clear();
        if (next < strips.size()) {
            // The throw comes before next advances, so the page stays incomplete and another call
            // raises again until BeginPage rewinds. The default SIZE_MAX is beyond any strip, so
            // nothing is raised.
            if (throwAtStrip == next)
                throw std::runtime_error("scripted failure");
            // The bands are copied, but their ranges still point at the pixel bytes of whoever
            // made them, so those must outlive the page.
            current = strips[next++];
        }
        return current;
    }
    bool IsPageComplete() override { return next >= strips.size(); }

    std::vector<std::vector<ARasterBand>> strips;
    std::vector<ARasterBand> current;
    size_t next = 0;
    size_t throwAtStrip = SIZE_MAX;
    std::vector<bool> endPages;
};

// A KRX renderer whose sender and converter are the fakes above.
class ATestKRXRenderer : public AKRXRenderer {
public:
    ICommandSender* CreateCommandSender() override {
        // The caller gets a reference of its own; without it, the caller's release would use up
        // the one that the member below holds for the test.
        sender->Retain();
        return sender.Get();
    }
    IRasterConverter* CreateRasterConverter() override {
        converter->Retain();
        return converter.Get();
    }

    // Both fakes exist from construction on, so a test can script them before the renderer asks
    // for them and read them afterwards.
    ASharedPtr<AFakeSender> sender{ASharedObject<AFakeSender>::Create()};
    ASharedPtr<AScriptedConverter> converter{ASharedObject<AScriptedConverter>::Create()};
};

// A band of rows rows of width pixels: colour 3 bytes a pixel, black 1 bit.
struct AOwnedBand {
    // Black rows round up to whole bytes: a width of 10 takes 30 colour bytes and 2 black bytes a
    // row. The planes are filled the same way whether or not the band is marked blank.
    AOwnedBand(uint64_t rows, uint64_t width, bool blank, double progress = 0)
        : color(rows * width * 3, 0x80), black(rows * ((width + 7) / 8), 0x55) {
        band.first = {rows, width, width * 3, 24, AMutableByteRange(color.data(), color.size())};
        band.second = {rows, width, (width + 7) / 8, 1, AMutableByteRange(black.data(), black.size())};
        band.blankMarker = blank ? 255 : 0;
        band.progress = progress;
    }
    std::vector<uint8_t> color;
    std::vector<uint8_t> black;
    // Its ranges point into the two vectors above, so a copy of this struct would still refer to
    // the bytes of the original.
    ARasterBand band;
};
