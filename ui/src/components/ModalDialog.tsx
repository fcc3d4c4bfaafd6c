import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

interface Props {
  /** Id of the heading that names the dialog. */
  labelledBy: string;
  /** Id of the text that says what a question is about. */
  describedBy?: string;
  /** A question that interrupts the user and waits for an answer. */
  alert?: boolean;
  /** Called for Escape. */
  onEscape: () => void;
  /** Called for a click beside the dialog; without it such a click does nothing. */
  onClickOutside?: () => void;
  children: ComponentChildren;
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// A modal dialog on the dimmed screen, which it centres. Opened with showModal, so that the
// page behind it is inert for the mouse, the keyboard and screen readers alike; Tab cycles
// through the dialog's own controls, and the focus goes back to what opened it at the close.
export function ModalDialog({ labelledBy, describedBy, alert, onEscape, onClickOutside, children }: Props) {
  const dialog = useRef<HTMLDialogElement>(null);
  const pressStartedHere = useRef(false);
  // The latest handlers, so that the listeners are added once for the dialog's lifetime.
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;

  useLayoutEffect(() => {
    const element = dialog.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        // Handled here rather than by the browser's own closing, which would take the dialog
        // off the screen behind the page's back: the page decides when it goes.
        event.preventDefault();
        escapeRef.current();
      } else if (event.key === 'Tab') {
        keepTabInside(element, event);
      }
    };
    // Any other request to close (there is no keyboard behind it) is the same as Escape.
    const onCancel = (event: Event) => {
      event.preventDefault();
      escapeRef.current();
    };
    element.addEventListener('keydown', onKey);
    element.addEventListener('cancel', onCancel);
    element.showModal();
    return () => {
      element.removeEventListener('keydown', onKey);
      element.removeEventListener('cancel', onCancel);
      // Closed before the focus moves: nothing behind an open modal dialog takes it.
      element.close();
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  return (
    <dialog
      ref={dialog}
      class="modal-backdrop"
      role={alert ? 'alertdialog' : undefined}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      onMouseDown={(event) => {
        pressStartedHere.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        // A text selection dragged out of the dialog ends on the backdrop too; only a
        // press that began and ended there counts as a click outside.
        if (event.target === event.currentTarget && pressStartedHere.current) onClickOutside?.();
      }}
    >
      {children}
    </dialog>
  );
}

/** From the last control Tab goes to the first, and Shift+Tab from the first to the last. */
function keepTabInside(dialog: HTMLElement, event: KeyboardEvent) {
  const controls = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (control) => !(control as HTMLButtonElement).disabled && control.getClientRects().length > 0,
  );
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  const outside = !(active instanceof Node) || !dialog.contains(active) || active === dialog;
  if (event.shiftKey && (active === first || outside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || outside)) {
    event.preventDefault();
    first.focus();
  }
}
