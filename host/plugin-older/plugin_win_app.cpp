// The module of the older plug-in: its application object, which makes the one plug-in object
// when the library starts and deletes it when the library ends, and the one export.
#include "plugin_main.h"

class PluginWinApp : public FrameApp {
 public:
  bool Start() override {
    FrameApp::Start();
    if (!m_plugin) m_plugin = new PluginMain("2.2.0");
    return true;
  }
  int Exit() override {
    PluginMain* plugin = m_plugin;
    m_plugin = nullptr;
    delete plugin;
    return FrameApp::Exit();
  }
  PluginMain* Plugin() const { return m_plugin; }

 private:
  PluginMain* m_plugin = nullptr;
};

static PluginWinApp theApp;

KT_DLL_ENTRY()

extern "C" VarrowToPluginScannerInterface* VarrowScannerPlugin() {
  PluginMain* plugin = theApp.Plugin();
  return plugin ? static_cast<VarrowToPluginScannerInterface*>(plugin) : nullptr;
}
