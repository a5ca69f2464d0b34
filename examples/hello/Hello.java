// The demo's application: says hello from its versioned folder on the private JRE, naming its
// version (its jar manifest's Implementation-Version). "--wait SECONDS" keeps it running that
// long, so that an update can be seen arriving in the background meanwhile. A jar that also holds
// the file "hello/broken" fails at start on purpose, to show the fallback to the last version
// that started well.
package hello;

public final class Hello {
  public static void main(String[] args) throws InterruptedException {
    String version = Hello.class.getPackage().getImplementationVersion();
    if (Hello.class.getResource("broken") != null) {
      throw new IllegalStateException("version " + version + " of the demo fails on purpose");
    }
    System.out.println("[hello] Hello from version " + version + " of the wrapped application!");
    System.out.println("[hello] Java " + System.getProperty("java.version") + " at "
                       + System.getProperty("java.home"));
    System.out.println("[hello] loaded from "
                       + Hello.class.getProtectionDomain().getCodeSource().getLocation());
    System.out.println("[hello] arguments: " + String.join(" ", args));
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--wait")) Thread.sleep(Long.parseLong(args[i + 1]) * 1000);
    }
  }
}
