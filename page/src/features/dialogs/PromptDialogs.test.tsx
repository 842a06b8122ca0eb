// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { StoreProvider, useStore } from '../../ui/store';
import { createStore } from '../../engine/state/store';
import type { AskAnswer } from '../../engine/state/types';
import { PromptDialogs } from './PromptDialogs';

afterEach(cleanup);

it('useStore outside the provider fails with the fixed text', () => {
  function Orphan() {
    useStore();
    return null;
  }
  const quiet = console.error;
  console.error = () => {};
  try {
    expect(() => render(<Orphan />)).toThrow('useStore must be used within StoreProvider');
  } finally {
    console.error = quiet;
  }
});

it('shows the pending question from the store and clears it on submit', () => {
  const store = createStore();
  const got: AskAnswer[][] = [];
  render(
    <StoreProvider store={store}>
      <PromptDialogs />
    </StoreProvider>,
  );
  expect(screen.queryByRole('dialog')).toBeNull();
  act(() =>
    store.dispatch({
      type: 'ask_user',
      ask: { id: 'ask_1', questions: [{ question: 'Q?', options: ['A'], allowCustom: false }], resolve: (a) => got.push(a) },
    }),
  );
  fireEvent.click(screen.getByText('A'));
  fireEvent.click(screen.getByText('提交回答，继续任务'));
  expect(got).toEqual([[{ question: 'Q?', choice: 'A' }]]);
  expect(store.getState().pendingAsk).toBeNull();
  expect(screen.queryByRole('dialog')).toBeNull();
});
