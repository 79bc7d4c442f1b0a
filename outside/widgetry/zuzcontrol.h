// TZuzControl: the 3D viewer control as a window places it. Its state is
// reached by property numbers, as the viewer's automation offers it:
//   2  the model file to show (text; reading it is the model reader's job)
//   16 collapse automatically: a pick inside a group picks the group (0/1)
//   30 selection lock: picks and selection calls change nothing (0/1)
//   31 draw the edges of the faces (0/1)
// Picks are reported to OnObjectPicked with the object's identifier. Every
// event of the view passes WndProc first, which subclasses may override.
#pragma once

#include "outside/zuzview/zuzmodel.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class TZuzView;

class TZuzControl : public QWidget {
    Q_OBJECT
public:
    // Turns a model file (Windows-1251 path) into its tree of groups and objects;
    // raises platform::Exception when it cannot.
    using ModelReader = std::function<std::vector<TZuzNodeInfo>(const std::string& path)>;
    using PickEvent = std::function<void(TZuzControl* sender, int id)>;

    explicit TZuzControl(QWidget* owner = nullptr);
    ~TZuzControl() override;

    void SetModelReader(ModelReader reader) { reader_ = std::move(reader); }
    PickEvent OnObjectPicked;

    int GetIntProperty(int number) const;
    void SetIntProperty(int number, int value);
    std::string GetStrProperty(int number) const;
    // Property 2 loads the file; a file that cannot be read leaves the view
    // empty and its reason in LastError().
    void SetStrProperty(int number, const std::string& value);
    const std::string& LastError() const { return lastError_; }

    void closeSession();
    void Rewind();
    void Play();
    void Hide();
    void Show();
    void ShowOnly();
    void ShowAll();
    void ZoomAll();
    void ZoomArea();
    void ZoomObject();
    void SetBGColor(const std::string& color);  // "#RRGGBB"
    void DeselectAll();
    void Select(const std::string& id);

    TZuzView* View() const { return view_; }
    // Files the model names that could not be read.
    std::vector<std::string> MissingFiles() const;

protected:
    // Sees every event of the view first; true when it was handled here.
    virtual bool WndProc(QEvent* event);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TZuzView* view_;
    ModelReader reader_;
    std::string file_, lastError_;
};
