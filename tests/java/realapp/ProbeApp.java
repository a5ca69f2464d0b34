// A small application that leans on the JDK finding its classes the way "java -cp" lets it: its
// own URL protocol handler ("probe:", named through java.protocol.handler.pkgs, which the JDK
// loads through the system class loader), a charset provider listed in its jar's
// META-INF/services (which Charset.forName looks up through the system class loader too, and
// which the application also finds itself with ServiceLoader.load), and its own main class as the
// system class loader sees it. It writes what it found, one "key=value" a line, to the file named
// by PROBE_APP_REPORT (standard output without it); "pid" and "jvm" (the JVM's own command line
// from /proc) tell which process ran it, the other lines must read the same however it started.
package realapp;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.charset.spi.CharsetProvider;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Iterator;
import java.util.List;
import java.util.ServiceLoader;

public final class ProbeApp {
  public static final String CHARSET = "x-tessarin-probe";

  public static void main(String[] args) throws Exception {
    List<String> lines = new ArrayList<String>();
    lines.add("url=" + readProbeUrl());
    lines.add("charset=" + lookUpCharset());
    lines.add("service=" + providersFound());
    lines.add("system_loader_main=" + systemLoaderMain());
    lines.add("context_loader_is_system="
        + (Thread.currentThread().getContextClassLoader() == ClassLoader.getSystemClassLoader()));
    lines.add("class_path=" + classPathNames());
    lines.add("args=" + String.join(" ", args));
    lines.add("pid=" + new File("/proc/self").getCanonicalFile().getName());
    lines.add("jvm=" + new String(Files.readAllBytes(Paths.get("/proc/self/cmdline")),
        StandardCharsets.UTF_8).replace('\0', ' ').trim());
    StringBuilder text = new StringBuilder();
    for (String line : lines) text.append(line).append('\n');
    String report = System.getenv("PROBE_APP_REPORT");
    OutputStream out = report != null ? new FileOutputStream(report, true) : System.out;
    out.write(text.toString().getBytes(StandardCharsets.UTF_8));
    out.flush();
    if (report != null) out.close();
  }

  // As applications do it: add the package that holds "probe/Handler" to the property the JDK
  // reads at the first URL of an unknown protocol.
  private static String readProbeUrl() {
    String packages = System.getProperty("java.protocol.handler.pkgs");
    System.setProperty("java.protocol.handler.pkgs",
        packages == null || packages.isEmpty() ? "realapp" : packages + "|realapp");
    try (InputStream in = new URL("probe:greeting").openStream()) {
      ByteArrayOutputStream bytes = new ByteArrayOutputStream();
      byte[] buffer = new byte[256];
      for (int n; (n = in.read(buffer)) > 0;) bytes.write(buffer, 0, n);
      return new String(bytes.toByteArray(), StandardCharsets.UTF_8);
    } catch (Exception e) {
      return "failed: " + e;
    }
  }

  private static String lookUpCharset() {
    try {
      return Charset.forName(CHARSET).name();
    } catch (Exception e) {
      return "failed: " + e;
    }
  }

  private static String providersFound() {
    List<String> names = new ArrayList<String>();
    Iterator<CharsetProvider> it = ServiceLoader.load(CharsetProvider.class).iterator();
    while (it.hasNext()) {
      // The JRE's own providers (jdk.charsets) depend on its modules, not on how it started.
      String name = it.next().getClass().getName();
      if (name.startsWith("realapp.")) names.add(name);
    }
    return names.isEmpty() ? "none" : String.join(" ", names);
  }

  private static String systemLoaderMain() {
    try {
      Class<?> seen = ClassLoader.getSystemClassLoader().loadClass(ProbeApp.class.getName());
      return seen == ProbeApp.class ? "same class" : "another class of that name";
    } catch (ClassNotFoundException e) {
      return "not found";
    }
  }

  // The file names of java.class.path's elements: where the application lives differs, what it
  // consists of does not.
  private static String classPathNames() {
    List<String> names = new ArrayList<String>();
    for (String element : System.getProperty("java.class.path", "").split(File.pathSeparator)) {
      names.add(new File(element).getName());
    }
    return String.join(" ", names);
  }

  /** The provider META-INF/services names: one charset, decoded and encoded as UTF-8. */
  public static final class Charsets extends CharsetProvider {
    private final Charset probe = new ProbeCharset();

    @Override
    public Iterator<Charset> charsets() {
      return Collections.singletonList(probe).iterator();
    }

    @Override
    public Charset charsetForName(String name) {
      return CHARSET.equalsIgnoreCase(name) ? probe : null;
    }
  }

  private static final class ProbeCharset extends Charset {
    ProbeCharset() {
      super(CHARSET, null);
    }

    @Override
    public boolean contains(Charset other) {
      return other == this;
    }

    @Override
    public CharsetDecoder newDecoder() {
      return StandardCharsets.UTF_8.newDecoder();
    }

    @Override
    public CharsetEncoder newEncoder() {
      return StandardCharsets.UTF_8.newEncoder();
    }
  }

  private ProbeApp() {}
}
