#pragma once
// The progress sheet the scan-destination plug-ins show over the application's main window while
// they wait for the device: a title, an indeterminate bar, an optional explanation and an optional
// default button, laid out in code.

#include <mvcommon/MVNames.h>

#include <appkit/NSButton.h>
#include <appkit/NSControls.h>
#include <appkit/NSWindow.h>

// A panel whose ability to become the key window can be switched off.
class MV_NAME(MVPanel) : public NSPanel {
    QV_OBJECT_CLASS(MV_NAME(MVPanel))
public:
    bool canBecomeKeyWindow() const { return !m_CanNotBecomeKeyWindow; }
    void setCanBecomeKeyWindow(bool flag) { m_CanNotBecomeKeyWindow = !flag; }

private:
    bool m_CanNotBecomeKeyWindow = false;
};

class MV_NAME(MVProgressPanel) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(MVProgressPanel))
public:
    using Panel = MV_NAME(MVProgressPanel);
    Panel* init();
    Panel* initWithWidth(NSUInteger width);

    void setTitle(CFStringRef title); // null is an internal-consistency failure
    void setTitleAlignment(NSTextAlignment alignment);
    void setIndeterminate(bool flag);
    void setDefaultButtonTitle(CFStringRef title); // null removes the button
    void setDefaultButtonCenterAlignment(bool flag) { m_DefaultButtonCenterAlignment = flag; }
    void setExplanationTitle(CFStringRef text); // null removes the explanation
    void beginSheetModalForWindow(NSWindow* window, id delegate, SEL didEndSelector, void* contextInfo);
    void endSheet();
    void endSheetWithReturnCode(NSInteger code);
    void performDefaultButtonAction(id sender);
    void createDefaultButton();
    void createExplanation();
    void updateLayout(bool animate);
    void updateVerticalLayout();
    void updateButtonLayout();

    MV_NAME(MVPanel) * panel() const { return m_Panel; }
    NSButton* defaultButton() const { return m_DefaultButton; }
    NSTextField* explanation() const { return m_Explanation; }
    NSProgressIndicator* indicator() const { return m_Indicator; }
    NSTextField* titleField() const { return m_Title; }
    NSUInteger panelWidth() const { return m_PanelWidth; }

    // Measures of the texts the layout uses (the title's natural size, an explanation's height at a
    // width); tests replace them to lay out texts of known sizes.
    struct Measures {
        NSSize (*titleSize)(CFStringRef text) = nullptr;
        double (*textHeight)(CFStringRef text, double width) = nullptr;
        double (*buttonWidth)(CFStringRef title) = nullptr;
    };
    static void setMeasures(const Measures& measures);

protected:
    ~MV_NAME(MVProgressPanel)() override;

private:
    double layoutViews(double width, bool moveOnly);
    void setPanelFrame(double width, double height, bool animate, bool keepLeftEdge);

    NSRef<MV_NAME(MVPanel)*> m_Panel;
    NSRef<NSButton*> m_DefaultButton;
    NSRef<NSTextField*> m_Explanation;
    NSRef<NSProgressIndicator*> m_Indicator;
    NSRef<NSTextField*> m_Title;
    NSUInteger m_PanelWidth = 300;
    bool m_DefaultButtonCenterAlignment = false;
};

class MV_NAME(MVProgressSheetHandler) : public NSObject {
    QV_OBJECT_CLASS(MV_NAME(MVProgressSheetHandler))
public:
    using Handler = MV_NAME(MVProgressSheetHandler);
    Handler* init() { return this; }
    void startIndeterminateProgressWithTitle(CFStringRef title, CFStringRef defaultButtonTitle,
                                             SEL didEndSelector);
    void changeProgressTitle(CFStringRef title);
    void stopIndeterminateProgress();
    bool isRunning() const { return m_IsRunning; }
    void sheetDidEnd(id sheet, id returnCode, id contextInfo);
    MV_NAME(MVProgressPanel) * progressPanel() const { return m_progressPanelSheet; }

protected:
    ~MV_NAME(MVProgressSheetHandler)() override = default;

private:
    NSRef<MV_NAME(MVProgressPanel)*> m_progressPanelSheet;
    SEL m_sheetDidEndSelector = nullptr;
    bool m_IsRunning = false;
};
