// A minimal stand-in for the Java updater that a wrapped executable installs and starts: it reads
// the launch properties file that the launcher names as its first argument, reports what it was
// given, and starts the application's main class from the application's versioned folder in this
// same JVM (and so on the same private JRE). A real updater would also fetch newer versions from
// the update server before it does so.
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

public final class TessarinUpdater {
  private static final String EMPTY_VALUE = "\u0004";

  public static void main(String[] args) throws Exception {
    if (args.length == 0) {
      fail("no launch properties file given");
    }
    Map<String, String> props = readLaunchProperties(args[0]);
    say("launch properties from " + args[0] + ":");
    for (Map.Entry<String, String> e : props.entrySet()) {
      String value = e.getValue();
      if (value.length() > 100) value = value.substring(0, 60) + "... (" + value.length() + " chars)";
      say("  " + e.getKey() + " = " + value);
    }
    say("running on " + System.getProperty("java.home"));

    String appDir = require(props, "tsstat_app_dir");
    String appName = require(props, "tsstat_app_name");
    File master = new File(appDir).getParentFile();
    String version = props.getOrDefault("tsstat_wrapper_app_version", "");
    File appFolder = version.isEmpty() ? newestVersion(master, appName)
                                       : new File(master, "Tessarin-" + appName + "-" + version + "-complete");
    if (appFolder == null || !appFolder.isDirectory()) {
      fail("the application " + appName + " is not installed under " + master);
    }
    startApplication(appFolder, Arrays.copyOfRange(args, 1, args.length));
  }

  // Key and value entries separated by NUL bytes; an empty value travels as the byte 0x04. A name
  // given twice keeps its last value here (the file keeps both).
  static Map<String, String> readLaunchProperties(String path) throws IOException {
    String text = new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.UTF_8);
    String[] fields = text.split("\0", -1);
    Map<String, String> props = new LinkedHashMap<>();
    for (int i = 0; i + 1 < fields.length; i += 2) {
      props.put(fields[i], fields[i + 1].equals(EMPTY_VALUE) ? "" : fields[i + 1]);
    }
    return props;
  }

  // For an online wrapper, which names no application version: the highest installed one.
  static File newestVersion(File master, String appName) {
    String prefix = "Tessarin-" + appName + "-";
    File best = null;
    long bestVersion = -1;
    File[] children = master.listFiles();
    if (children == null) return null;
    for (File child : children) {
      String name = child.getName();
      if (!child.isDirectory() || !name.startsWith(prefix) || !name.endsWith("-complete")) continue;
      try {
        long v = Long.parseLong(name.substring(prefix.length(), name.length() - "-complete".length()));
        if (v > bestVersion) {
          bestVersion = v;
          best = child;
        }
      } catch (NumberFormatException e) {
        // not a versioned folder of this application
      }
    }
    return best;
  }

  // Every jar in the folder goes on the class path; the main class is the first Main-Class that
  // one of them declares, in name order.
  static void startApplication(File folder, String[] args) throws Exception {
    File[] jars = folder.listFiles((dir, name) -> name.endsWith(".jar"));
    if (jars == null || jars.length == 0) fail("no jar in " + folder);
    Arrays.sort(jars);
    List<URL> urls = new ArrayList<>();
    String mainClass = null;
    for (File jar : jars) {
      urls.add(jar.toURI().toURL());
      try (JarFile file = new JarFile(jar)) {
        Manifest manifest = file.getManifest();
        String declared = manifest == null ? null : manifest.getMainAttributes().getValue("Main-Class");
        if (mainClass == null && declared != null) mainClass = declared;
      }
    }
    if (mainClass == null) fail("no jar in " + folder + " declares a Main-Class");
    say("starting " + mainClass + " from " + folder);
    URLClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]),
                                               TessarinUpdater.class.getClassLoader());
    Thread.currentThread().setContextClassLoader(loader);
    Method main = Class.forName(mainClass, true, loader).getMethod("main", String[].class);
    main.invoke(null, (Object) args);
  }

  static String require(Map<String, String> props, String key) {
    String value = props.get(key);
    if (value == null || value.isEmpty()) fail("the launch properties hold no " + key);
    return value;
  }

  static void say(String line) {
    System.out.println("[updater] " + line);
    System.out.flush();
  }

  static void fail(String message) {
    System.err.println("[updater] " + message);
    System.exit(1);
  }
}
