package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.List;

/**
 * The JVM's system class loader while the entry point runs: the launcher starts the entry point's
 * JVM with -Djava.system.class.loader naming this class. Until an application version is chosen it
 * only hands the JVM the entry point's main class; then serve() gives it the version's class path,
 * and from there on it answers exactly like the application class loader of "java -cp <class
 * path>": the JDK's classes first, then the version's, and nothing of the entry point's jar. That
 * is what the JDK and libraries look things up through (URL protocol handlers named by
 * java.protocol.handler.pkgs, ServiceLoader through the thread's context class loader,
 * java.util.logging configuration classes, look-and-feel and JDBC driver discovery, agents
 * appended at run time), so an application behaves as it does when started by hand. Serves one
 * version per JVM: classes once defined cannot be taken back, so a second start in the same JVM
 * goes to a child JVM instead. Any thread; serve() and claim() are called once, by the main thread.
 */
public final class ApplicationClassLoader extends URLClassLoader {
  static {
    ClassLoader.registerAsParallelCapable();
  }

  private static final String ENTRY_POINT_PACKAGE = "tessarin.updater.";

  private final ClassLoader entryPoint;  // the JVM's own application class loader (our jar)
  private final ClassLoader platform;  // the JDK's classes: entryPoint's parent
  private volatile boolean serving;
  private boolean claimed;  // guarded by this

  /** The constructor the JVM calls with its own application class loader. */
  public ApplicationClassLoader(ClassLoader parent) {
    super(new URL[0], parent);
    this.entryPoint = parent;
    this.platform = parent.getParent();
  }

  /** This JVM's system class loader when it is one of these, else null. */
  static ApplicationClassLoader ofThisJvm() {
    ClassLoader system = ClassLoader.getSystemClassLoader();
    return system instanceof ApplicationClassLoader ? (ApplicationClassLoader) system : null;
  }

  /** True for the first caller only: the version that may use this loader. */
  synchronized boolean claim() {
    if (claimed) return false;
    claimed = true;
    return true;
  }

  /** From now on the loader serves these class path elements and hides the entry point's. */
  void serve(List<File> classPath) throws MalformedURLException {
    for (File element : classPath) addURL(element.toURI().toURL());
    serving = true;
  }

  @Override
  protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
    // Before serve() the JVM's start asks for the entry point's main class; the entry point's
    // other classes come from their own loader, never through this one.
    if (!serving && name.startsWith(ENTRY_POINT_PACKAGE)) return entryPoint.loadClass(name);
    synchronized (getClassLoadingLock(name)) {
      Class<?> c = findLoadedClass(name);
      if (c == null) {
        try {
          c = platform.loadClass(name);
        } catch (ClassNotFoundException e) {
          c = findClass(name);  // the version's class path; none before serve()
        }
      }
      if (resolve) resolveClass(c);
      return c;
    }
  }

  @Override
  public URL getResource(String name) {
    URL url = platform.getResource(name);
    return url != null ? url : findResource(name);
  }

  @Override
  public Enumeration<URL> getResources(String name) throws IOException {
    List<URL> urls = Collections.list(platform.getResources(name));
    urls.addAll(Collections.list(findResources(name)));
    return Collections.enumeration(urls);
  }

  /**
   * What the JDK calls to add an agent's jar (Instrumentation.appendToSystemClassLoaderSearch)
   * when the system class loader is not its own.
   */
  @SuppressWarnings("unused")
  private void appendToClassPathForInstrumentation(String path) throws MalformedURLException {
    addURL(new File(path).toURI().toURL());
  }

  /** A short description for the log. */
  @Override
  public String toString() {
    List<String> elements = new ArrayList<String>();
    for (URL url : getURLs()) elements.add(url.getPath());
    return "the system class loader over " + elements;
  }
}
