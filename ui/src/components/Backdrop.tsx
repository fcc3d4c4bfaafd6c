import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

interface Props {
  /** Called for Escape, wherever the focus is. */
  onEscape: () => void;
  /** Called for a click outside the dialog; without it such a click does nothing. */
  onClickOutside?: () => void;
  children: ComponentChildren;
}

// The dimmed screen under a modal dialog, which it centres.
export function Backdrop({ onEscape, onClickOutside, children }: Props) {
  const pressStartedHere = useRef(false);
  // The latest handler, so that the key listener is added once for the dialog's lifetime.
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') escapeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      class="modal-backdrop"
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
    </div>
  );
}
