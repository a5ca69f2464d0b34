// The demo's application: says hello from its versioned folder on the private JRE.
package hello;

public final class Hello {
  public static void main(String[] args) {
    System.out.println("[hello] Hello from the wrapped application!");
    System.out.println("[hello] Java " + System.getProperty("java.version") + " at "
                       + System.getProperty("java.home"));
    System.out.println("[hello] loaded from "
                       + Hello.class.getProtectionDomain().getCodeSource().getLocation());
    System.out.println("[hello] arguments: " + String.join(" ", args));
  }
}
