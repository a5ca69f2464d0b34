package tessarin.updater;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.reflect.Constructor;

/**
 * The thread an application's main runs on in the entry point's JVM, made so that its windows
 * carry the application's name. The JDK's X11 toolkit names every window of a JVM (WM_CLASS,
 * which desktops group windows by and match a menu entry's StartupWMClass against) after the
 * class at the bottom of the stack of the thread that starts the toolkit, with '.' turned into
 * '-': under "java -cp ... org.example.Main" that is org.example.Main's main. Started by the entry
 * point, it would be the entry point's class. So main runs on a thread of a class generated here
 * under the wanted name (the main class's, or the name the vendor configured), defined in a class
 * loader of its own so that it never meets the application's class of the same name; its run()
 * is the bottom frame. Any thread.
 */
final class WindowClassThread {
  private WindowClassThread() {}

  /**
   * A thread named "main" that runs task, its class named className ("a.b.C" or a plain name such
   * as "my-app"); null when no such class can be made (the caller runs main on its own thread).
   */
  static Thread create(String className, Runnable task) {
    if (!isUsableName(className)) return null;
    try {
      Class<?> type = new Definer().define(classFile(className.replace('.', '/')));
      Constructor<?> constructor = type.getConstructor(Runnable.class, String.class);
      return (Thread) constructor.newInstance(task, "main");
    } catch (Exception e) {
      Log.line("cannot name the application's windows " + className + ": " + e);
      return null;
    } catch (LinkageError e) {
      Log.line("cannot name the application's windows " + className + ": " + e);
      return null;
    }
  }

  /** A binary class name the JVM accepts for a class of our own, outside the JDK's packages. */
  static boolean isUsableName(String name) {
    if (name == null || name.isEmpty() || name.length() > 200) return false;
    if (name.startsWith("java.") || name.startsWith(".") || name.endsWith(".")
        || name.contains("..")) {
      return false;
    }
    for (int i = 0; i < name.length(); i++) {
      char c = name.charAt(i);
      if (c < ' ' || c == '/' || c == ';' || c == '[' || c > '~') return false;
    }
    return true;
  }

  private static final class Definer extends ClassLoader {
    Definer() {
      super(null);  // the JDK's classes only: java.lang.Thread
    }

    Class<?> define(byte[] bytes) {
      return defineClass(null, bytes, 0, bytes.length);
    }
  }

  /**
   * The class file of "public final class <name> extends Thread" with a constructor (Runnable,
   * String) that calls Thread's and a run() that calls Thread.run(): version 49, which needs no
   * stack map frames.
   */
  static byte[] classFile(String internalName) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    DataOutputStream out = new DataOutputStream(bytes);
    out.writeInt(0xCAFEBABE);
    out.writeShort(0);  // minor
    out.writeShort(49);  // major: Java 5
    out.writeShort(14);  // constant pool count: entries 1 to 13
    utf8(out, internalName);  // 1
    classRef(out, 1);  // 2
    utf8(out, "java/lang/Thread");  // 3
    classRef(out, 3);  // 4
    utf8(out, "<init>");  // 5
    utf8(out, "(Ljava/lang/Runnable;Ljava/lang/String;)V");  // 6
    nameAndType(out, 5, 6);  // 7
    methodRef(out, 4, 7);  // 8: Thread.<init>(Runnable, String)
    utf8(out, "run");  // 9
    utf8(out, "()V");  // 10
    nameAndType(out, 9, 10);  // 11
    methodRef(out, 4, 11);  // 12: Thread.run()
    utf8(out, "Code");  // 13
    out.writeShort(0x0031);  // public final super
    out.writeShort(2);  // this class
    out.writeShort(4);  // super class
    out.writeShort(0);  // interfaces
    out.writeShort(0);  // fields
    out.writeShort(2);  // methods
    // public <init>(Runnable task, String name) { super(task, name); }
    method(out, 5, 6, 3, 3, new byte[] {0x2a, 0x2b, 0x2c, (byte) 0xb7, 0, 8, (byte) 0xb1});
    // public void run() { super.run(); }
    method(out, 9, 10, 1, 1, new byte[] {0x2a, (byte) 0xb7, 0, 12, (byte) 0xb1});
    out.writeShort(0);  // class attributes
    out.flush();
    return bytes.toByteArray();
  }

  private static void utf8(DataOutputStream out, String text) throws IOException {
    out.writeByte(1);
    out.writeUTF(text);  // the class file's modified UTF-8, length first
  }

  private static void classRef(DataOutputStream out, int name) throws IOException {
    out.writeByte(7);
    out.writeShort(name);
  }

  private static void nameAndType(DataOutputStream out, int name, int type) throws IOException {
    out.writeByte(12);
    out.writeShort(name);
    out.writeShort(type);
  }

  private static void methodRef(DataOutputStream out, int owner, int nameAndType)
      throws IOException {
    out.writeByte(10);
    out.writeShort(owner);
    out.writeShort(nameAndType);
  }

  private static void method(DataOutputStream out, int name, int type, int maxStack,
                             int maxLocals, byte[] code) throws IOException {
    out.writeShort(0x0001);  // public
    out.writeShort(name);
    out.writeShort(type);
    out.writeShort(1);  // attributes: Code
    out.writeShort(13);
    out.writeInt(12 + code.length);
    out.writeShort(maxStack);
    out.writeShort(maxLocals);
    out.writeInt(code.length);
    out.write(code);
    out.writeShort(0);  // exception table
    out.writeShort(0);  // code attributes
  }
}
