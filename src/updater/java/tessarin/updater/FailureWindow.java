package tessarin.updater;

import java.lang.reflect.Method;

/**
 * The one window of the entry point's own: a message box when no version of the application can
 * be started, so that a user who started it from a menu learns why nothing appears. None with the
 * silent switch, without a display, or on a JRE without a window toolkit (a JRE linked with
 * java.base only); the toolkit is reached by reflection so that such a JRE runs the entry point
 * all the same. Main thread.
 */
final class FailureWindow {
  private FailureWindow() {}

  static void show(String title, String message, boolean silent) {
    if (silent) {
      Log.line("silent start: no failure window");
      return;
    }
    String display = System.getenv("DISPLAY");
    if (display == null || display.isEmpty()) {
      Log.line("no display: no failure window");
      return;
    }
    try {
      Class<?> environment = Class.forName("java.awt.GraphicsEnvironment");
      if ((Boolean) environment.getMethod("isHeadless").invoke(null)) {
        Log.line("headless JVM: no failure window");
        return;
      }
      Class<?> pane = Class.forName("javax.swing.JOptionPane");
      Class<?> component = Class.forName("java.awt.Component");
      Method show = pane.getMethod("showMessageDialog", component, Object.class, String.class,
                                   int.class);
      Log.line("showing the failure window");
      show.invoke(null, null, message, title, pane.getField("ERROR_MESSAGE").getInt(null));
    } catch (ClassNotFoundException e) {
      Log.line("this JRE has no window toolkit: no failure window");
    } catch (Exception e) {
      Log.line("cannot show the failure window: " + e);
    } catch (LinkageError e) {
      Log.line("cannot show the failure window: " + e);
    }
  }
}
